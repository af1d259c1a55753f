#pragma once

#include "platform/seams.h"

#include <memory>

// The real implementations of the seams that need no window system.
// For runs without a window: each text goes to standard error as one line without control
// characters (a terminal takes none of a server's text for a command).
std::unique_ptr<MessageBoxes> makeConsoleMessages();
std::unique_ptr<ProgramExit> makeSystemProgramExit();
std::unique_ptr<ProgramStarter> makeSystemProgramStarter();
std::unique_ptr<ConnectivityQuery> makeSystemConnectivity();

// Whether the environment names a window system (on Windows, always).
bool displayAvailable();
