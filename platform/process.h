// The process: its start-up, its arguments and working directory, and the
// requests to stop that it is sent.
#ifndef KESTRUM_PLATFORM_PROCESS_H
#define KESTRUM_PLATFORM_PROCESS_H

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrum::platform {

// Process-wide set-up made once at start-up, before anything is opened; false
// if it failed.
[[nodiscard]] bool startUp();

// A request to stop that a program can see: SIGINT, SIGTERM or SIGHUP on
// POSIX (each one the process did not start with ignored), Ctrl+C,
// Ctrl+Break or a closing console window on Windows. From catchStopRequests
// on, the first such request only sets a flag, which the work looks at
// between lines and after every wait; a blocking write, or an open that
// waits for a lease, goes on where the request found it. A second request
// ends the process at once, as the system's default would (a line may then
// be cut, as after SIGKILL).
void catchStopRequests();
namespace stop_flag {
extern std::atomic<int> requested;  // what asked, 0 for nothing
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
}  // namespace stop_flag
inline bool stopRequested() { return stop_flag::requested.load(std::memory_order_relaxed) != 0; }
// Says once and for all whether a stop was requested: a first request made
// later is not taken (the run has told how it ended), a second one still
// ends the process at once. Every later call gives the same answer.
[[nodiscard]] bool settleStopRequests();
// Ends the process as the request would have ended it by default (the
// signal raised again at its default disposition; on Windows the status of
// a program stopped by Ctrl+C), so that a shell or a job runner sees that it
// was interrupted.
[[noreturn]] void endAsRequested();

// The process's arguments, the program name first, as the system holds them.
// argc and argv are main's; Windows reads its wide command line instead.
std::vector<NativeString> commandLine(int argc, char** argv);

// The current working directory, where the tables are written; empty if
// the system cannot tell.
NativeString workingDirectory();

// The value of the environment variable name, in the system's single-byte
// character set; empty where it is not set.
std::string environmentValue(const char* name);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PROCESS_H
