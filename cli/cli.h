// The command line: start-up check, argument handling and command dispatch.
#ifndef KESTRUM_CLI_CLI_H
#define KESTRUM_CLI_CLI_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrum {

// The directory argument with the platform separator appended unless it
// already ends in one; an empty argument becomes the separator alone.
platform::NativeString formAdbPath(platform::NativeStringView argument);

// Writes the usage text to the console, a write per line; returns 0.
int printUsage(platform::Console& console);

// The p command: accepted, and does nothing; returns 0.
int runPack();

// Reports the exception being handled on the error stream, a line that says
// what failed ("Fatal Error: out of memory", say), and returns the status of
// a run that failed in itself. Called only from within a catch block.
int reportUncaught(platform::Console& console);

// Runs the program for args (the program name first) and returns the exit
// status. startedUp tells whether the process-wide start-up succeeded.
int runKestrum(bool startedUp, const std::vector<platform::NativeString>& args, platform::Console& console);

}  // namespace kestrum

#endif  // KESTRUM_CLI_CLI_H
