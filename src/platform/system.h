#pragma once

#include "seams.h"

#include <memory>

// The real implementations of the seams, for the running program.
std::unique_ptr<MessageBoxes> makeSystemMessageBoxes();
std::unique_ptr<ProgramExit> makeSystemProgramExit();
std::unique_ptr<ProgramStarter> makeSystemProgramStarter();
std::unique_ptr<ConnectivityQuery> makeSystemConnectivity();
