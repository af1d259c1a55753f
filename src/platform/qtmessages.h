#pragma once

class RunLog;

// Qt's own messages (its notes of what it could not load, its warnings and worse) are about
// the run, not for whoever watches the terminal: they go to the run's log, each with its
// category, and never to the console (debug output, when turned on, stays Qt's own). Those that
// come before the log is known are kept (the first few) and written once it is.
namespace QtMessages {

void routeToLog();
// Where they go from now on; nullptr: kept again. The log must outlive its attachment.
void attach(RunLog *log);

} // namespace QtMessages
