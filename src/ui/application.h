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
// environment already says which). `headless`: no window system is used at all. Otherwise a
// display that is named but does not answer leaves the application without one
// (offscreen), never ends the program: displayReached() then says false. Programs started
// later inherit none of these choices.
std::unique_ptr<QApplication> makeApplication(int &argc, char **argv, bool headless = false);
// After makeApplication(): whether the windows it makes reach a screen (or an offscreen
// platform asked for by name). On Windows, always.
bool displayReached();

// Loads Qt's own Chinese translations, so standard buttons and dialogs (a message box's
// OK) read in the program's language. False when they are not installed: Qt's English
// stays.
bool installQtChineseTranslations(QCoreApplication &app);
