#pragma once

#include "platform/seams.h"

#include <memory>

class QApplication;
class QCoreApplication;

// The window system's side of the seams, for the running program.
std::unique_ptr<MessageBoxes> makeSystemMessageBoxes();
// A modal dialog asking for a proxy's user name and password (the same on every platform).
std::unique_ptr<CredentialsPrompt> makeCredentialsDialog();

// Makes the application object. A download hands the window's event loop a turn at least
// every few milliseconds, so the loop's cost per turn shows in the download's speed: where
// Qt would use GLib's loop, it uses its own, which turns in a third of the time (unless the
// environment already says which). `headless`: no window system is used at all. Programs
// started later inherit neither choice.
std::unique_ptr<QApplication> makeApplication(int &argc, char **argv, bool headless = false);

// Loads Qt's own Chinese translations, so standard buttons and dialogs (a message box's
// OK) read in the program's language. False when they are not installed: Qt's English
// stays.
bool installQtChineseTranslations(QCoreApplication &app);
