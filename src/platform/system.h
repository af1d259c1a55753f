#pragma once

#include "platform/seams.h"

#include <memory>

// The real implementations of the seams that need no window system.
// For runs without a window: each text goes to standard error.
std::unique_ptr<MessageBoxes> makeConsoleMessages();
std::unique_ptr<ProgramExit> makeSystemProgramExit();
std::unique_ptr<ProgramStarter> makeSystemProgramStarter();
std::unique_ptr<ConnectivityQuery> makeSystemConnectivity();

// Whether a window system can be reached (on Windows, always).
bool displayAvailable();
