// Faults put into a run on demand, in the builds made for the tests alone
// (KESTRUM_FAULTS): each system's table of calls (platform/posix/calls.h,
// platform/windows/calls.h) is filled there with calls that ask these rules
// first, and the global operator new counts and fails allocations. No other
// build holds any of it.
//
//   KESTRUM_FAIL_CALLS=RULE[,RULE...]   each RULE is CALL[@NAME]:N:WHAT,
//                                       at most 16 of them
//
// CALL is a call of the system's table by the system's own name (read,
// ftruncate, openat; ReadFile, SetEndOfFile, CreateFileW). With @NAME only
// calls on a file whose name (its last component) is NAME count. The N-th
// call that a rule counts (from 1; 0 for every one) has WHAT done to it:
//   INT, TERM, HUP    a stop is requested just before the call is made (on
//                     Windows INT and BREAK, as Ctrl+C and Ctrl+Break);
//   SLOW, SLOW<ms>    the call waits 2 ms (or <ms>) first, as slow storage;
//   HALF              a read or write moves half the bytes asked for (at
//                     least one), as a disk that fills up does;
//   SIZE0             a call that tells a file's size tells 0, as a file
//                     system may that knows none (or a cache of one kept
//                     from before);
//   an error name     the call fails with it (EIO, ENOSPC, EMFILE;
//                     ERROR_DISK_FULL, ERROR_SHARING_VIOLATION); a close
//                     still releases its handle.
//
//   KESTRUM_FAIL_ALLOC=N    the N-th allocation fails (counting from 1)
//   KESTRUM_FAIL_ALLOC=N+   the N-th and every one after it fail
//   KESTRUM_COUNT_ALLOC=F   the number of allocations made is written to F at exit
#ifndef KESTRUM_PLATFORM_FAULTS_H
#define KESTRUM_PLATFORM_FAULTS_H

#include <cstddef>
#include <string_view>

namespace kestrum::platform::faults {

// What the rules do to one call.
struct Action {
  int signal = 0;       // a stop request to make first (the system's number), or 0
  unsigned waitMs = 0;  // a wait to make first
  bool half = false;    // half the bytes
  bool noSize = false;  // the size told is 0
  bool fails = false;   // the call fails with error
  int error = 0;
};

// The status of a run whose KESTRUM_FAIL_CALLS holds a rule that means
// nothing (a call that the table lacks, an error or a count that does not
// parse): it ends before anything is done, the rule named on the error
// stream, so that a mistyped rule cannot pass for a fault that was tried.
inline constexpr int kMeaninglessRuleStatus = 64;

// Reads KESTRUM_FAIL_CALLS, for the calls of the table named callNames,
// naming errors and stops by the system's names (each gives -1 for a name it
// does not know); false if it holds no rule. A rule that means nothing ends
// the process with kMeaninglessRuleStatus.
bool readRules(const char* const* callNames, std::size_t callCount, int (*errorNamed)(std::string_view name),
               int (*stopNamed)(std::string_view name));
// True if a rule counts calls of call; then true in named if one of them
// asks for the file's name.
bool concerns(std::string_view call, bool& named);
// Counts this call of call on the file named name (empty where the call
// concerns no file or none is asked for) and says what to do to it.
Action actionFor(std::string_view call, std::string_view name);

// Counts an allocation and says whether it is to fail (KESTRUM_FAIL_ALLOC).
bool allocationFails();

}  // namespace kestrum::platform::faults

#endif  // KESTRUM_PLATFORM_FAULTS_H
