#pragma once

// The tray program's start: its services filled in, the editor installed, the shell launched.

#include "CommandLine.h"

namespace orvel {
class SingleInstance;
}

namespace orvel::app {

// Launches the tray program for this command line, holding `instance`; the start intent of the
// command line, if any, is taken once it runs.
void startTrayProgram(const CommandLine& commandLine, SingleInstance& instance);

} // namespace orvel::app
