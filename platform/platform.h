// The interface to the operating system: this header, with the process, the
// system's characters and how a call failed, and beside it files.h (the
// files), listing.h (directories) and console.h (the console). Everything
// above platform/ is plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::platform {

// Paths, file names and arguments as the system holds them: bytes on POSIX,
// UTF-16 on Windows, whose wide calls reach every name a disk can hold.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// Line end of text output on this system (tables and console alike); a
// constant, so that copying it into each row costs a store.
#ifdef _WIN32
inline constexpr std::string_view kNewline = "\r\n";
#else
inline constexpr std::string_view kNewline = "\n";
#endif
// Directory separator appended to the directory argument and joined with file names.
extern const NativeChar kSeparator;

// Process-wide set-up made once at start-up, before anything is opened; false
// if it failed.
bool startUp();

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
bool settleStopRequests();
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

// Text of the system's single-byte character set in native characters.
NativeString nativeText(std::string_view text);

// Why a call of this interface failed: the system's own error code where it
// gave one, or one of the few cases that the system has no code for. Carried
// up to the entry, which tells a person; nothing asks the system twice.
struct Failure {
  enum class Kind : std::uint8_t {
    kNone,
    kSystem,     // code holds errno, or GetLastError() on Windows
    kHeld,       // another program holds the file for writing
    kNoReader,   // a FIFO that no program reads
    kSocket,     // a socket
    kNotAFile,   // not a regular file: a FIFO, a device
    kDirectory,  // a directory
  };
  Kind kind = Kind::kNone;
  int code = 0;

  static Failure system(int code) { return Failure{Kind::kSystem, code}; }
  static Failure of(Kind kind) { return Failure{kind, 0}; }
  bool failed() const { return kind != Kind::kNone; }
};

// The system's own text for the error code of a failure of kind kSystem
// (strerror, or FormatMessageW on Windows), in native characters.
NativeString systemMessage(int code);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
