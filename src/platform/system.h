#pragma once

#include "seams.h"

#include <memory>

class QApplication;
class QCoreApplication;

// The real implementations of the seams, for the running program.
std::unique_ptr<MessageBoxes> makeSystemMessageBoxes();
// For runs without a window: each text goes to standard error.
std::unique_ptr<MessageBoxes> makeConsoleMessages();
std::unique_ptr<ProgramExit> makeSystemProgramExit();
std::unique_ptr<ProgramStarter> makeSystemProgramStarter();
std::unique_ptr<ConnectivityQuery> makeSystemConnectivity();
// A modal dialog asking for a proxy's user name and password (the same on every platform).
std::unique_ptr<CredentialsPrompt> makeCredentialsDialog();

// Makes the application object. A download hands the window's event loop a turn for every
// KiB it writes, so the loop's cost per turn sets the download's speed: where Qt would use
// GLib's loop, it uses its own, which turns in a third of the time (unless the environment
// already says which). `headless`: no window system is used at all. Programs started
// later inherit neither choice.
std::unique_ptr<QApplication> makeApplication(int &argc, char **argv, bool headless = false);

// Whether a window system can be reached (on Windows, always).
bool displayAvailable();

// Loads Qt's own Chinese translations, so standard buttons and dialogs (a message box's
// OK) read in the program's language. False when they are not installed: Qt's English
// stays.
bool installQtChineseTranslations(QCoreApplication &app);
