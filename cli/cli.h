// The command line: start-up check, argument handling and command dispatch;
// the statuses and the words scripts know are in cli/messages.h, the notes
// for a person in cli/notes.h.
#ifndef KESTRUM_CLI_CLI_H
#define KESTRUM_CLI_CLI_H

#include <string>
#include <string_view>
#include <vector>

#include "cli/messages.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace kestrum {

// The directory argument with the platform separator appended unless it
// already ends in one; an empty argument becomes the separator alone.
platform::NativeString formAdbPath(platform::NativeStringView argument);

// Reports the exception being handled on the error stream, a line that says
// what failed ("Fatal Error: out of memory", say), and returns the status of
// a run that failed in itself. Called only from within a catch block.
int reportUncaught(platform::Console& console);

// Reports a failure that no exception can carry (std::terminate was called)
// and ends the process with the status of a run that failed in itself.
[[noreturn]] void endOnTerminate();

// Runs the program for args (the program name first) and returns the exit
// status. startedUp tells whether the process-wide start-up succeeded.
int runKestrum(bool startedUp, const std::vector<platform::NativeString>& args, platform::Console& console);

}  // namespace kestrum

#endif  // KESTRUM_CLI_CLI_H
