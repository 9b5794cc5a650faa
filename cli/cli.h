// The command line: start-up check, argument handling, command dispatch, and
// the exit statuses with the messages that go with them.
#ifndef KESTRUM_CLI_CLI_H
#define KESTRUM_CLI_CLI_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"

namespace kestrum {

// The process exit status.
enum ExitStatus : int {
  kSuccess = 0,
  kStartUpFailed = 1,
  kConvertFailed = 2,  // a file failed to convert; the run stopped at it
  kOutputFailed = 3,   // a table could not be created or written
  kCantOpenInput = 4,  // the directory could not be listed
  kInternalError = 7,  // the program itself failed (out of memory, say)
  kInterrupted = 130,  // a stop was requested (as a shell shows SIGINT; the
                       // process itself ends by the request)
};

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
