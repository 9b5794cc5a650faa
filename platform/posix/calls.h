// The one table through which the POSIX sources make their calls of the
// files and the directories. Only platform/posix/*.cpp include it.
#ifndef KESTRUM_PLATFORM_POSIX_CALLS_H
#define KESTRUM_PLATFORM_POSIX_CALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/files.h"
#include "platform/platform.h"

namespace kestrum::platform::posix {

// The calls of the files and the directories that the POSIX sources make,
// in one list: X(name, result, parameters, arguments), from which the table
// below, the system's own calls, the table of those and the names that the
// fault rules may give are all made, so that no two of them can part. Every
// call of the files and directories goes through that table (as SQLite's OS
// layer makes its own through aSyscall); the process's own calls (getcwd,
// the signals, the threads, the clocks) are made directly, the tests having
// no fault to put into them. A build with the fault seam fills the table
// with calls that can be made to fail, wait or meet a signal on demand
// (platform/posix/faults.cpp); every other build calls the system itself,
// the table being a constant that the compiler resolves at each call.
#ifdef __linux__
#define KESTRUM_POSIX_LINUX_CALLS(X)                                                                  \
  X(statx, int, (int dir, const char* path, int flags, unsigned mask, struct statx* st),             \
    (dir, path, flags, mask, st))                                                                     \
  X(fstatfs, int, (int fd, struct statfs* st), (fd, st))
#else
#define KESTRUM_POSIX_LINUX_CALLS(X)
#endif
#define KESTRUM_POSIX_CALLS(X)                                                                        \
  X(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode))                       \
  X(openat, int, (int dir, const char* path, int flags, mode_t mode), (dir, path, flags, mode))       \
  X(close, int, (int fd), (fd))                                                                       \
  X(read, ssize_t, (int fd, void* data, std::size_t size), (fd, data, size))                          \
  X(pread, ssize_t, (int fd, void* data, std::size_t size, off_t at), (fd, data, size, at))           \
  X(write, ssize_t, (int fd, const void* data, std::size_t size), (fd, data, size))                   \
  X(ftruncate, int, (int fd, off_t size), (fd, size))                                                 \
  X(lseek, off_t, (int fd, off_t at, int whence), (fd, at, whence))                                   \
  X(fstat, int, (int fd, struct stat* st), (fd, st))                                                  \
  X(fstatat, int, (int dir, const char* path, struct stat* st, int flags), (dir, path, st, flags))    \
  X(stat, int, (const char* path, struct stat* st), (path, st))                                       \
  X(lstat, int, (const char* path, struct stat* st), (path, st))                                      \
  KESTRUM_POSIX_LINUX_CALLS(X)                                                                        \
  X(flock, int, (int fd, int operation), (fd, operation))                                             \
  X(fcntl, int, (int fd, int command, int argument), (fd, command, argument))                         \
  X(fdopendir, DIR*, (int fd), (fd))                                                                  \
  X(readdir, dirent*, (DIR * dir), (dir))                                                             \
  X(closedir, int, (DIR * dir), (dir))                                                                \
  X(readlink, ssize_t, (const char* path, char* text, std::size_t size), (path, text, size))          \
  X(mkstemp, int, (char* pattern), (pattern))                                                         \
  X(unlink, int, (const char* path), (path))                                                          \
  X(getrlimit, int, (int resource, struct rlimit* limit), (resource, limit))                          \
  X(isatty, int, (int fd), (fd))                                                                      \
  /* A block of the C library's, for the reading ahead's buffers (no system */                       \
  /* call, but what the tests make fail as memory that runs out). */                                  \
  X(malloc, void*, (std::size_t size), (size))

struct SystemCalls {
#define KESTRUM_CALL_FIELD(name, result, parameters, arguments) result(*name) parameters;
  KESTRUM_POSIX_CALLS(KESTRUM_CALL_FIELD)
#undef KESTRUM_CALL_FIELD
};

// The calls as the system makes them. (Each is a function of ours, whose
// address is a constant: open, openat and fcntl take variable arguments.)
namespace direct {
#define KESTRUM_DIRECT_CALL(name, result, parameters, arguments) \
  inline result name parameters { return ::name arguments; }
KESTRUM_POSIX_CALLS(KESTRUM_DIRECT_CALL)
#undef KESTRUM_DIRECT_CALL
}  // namespace direct

#define KESTRUM_DIRECT_ENTRY(name, result, parameters, arguments) direct::name,
inline constexpr SystemCalls kSystemCalls = {KESTRUM_POSIX_CALLS(KESTRUM_DIRECT_ENTRY)};
#undef KESTRUM_DIRECT_ENTRY

// The calls by the names that the fault rules give them.
#define KESTRUM_CALL_NAME(name, result, parameters, arguments) #name,
inline constexpr const char* kCallNames[] = {KESTRUM_POSIX_CALLS(KESTRUM_CALL_NAME)};
#undef KESTRUM_CALL_NAME

#if KESTRUM_FAULTS
extern SystemCalls calls;
#else
inline constexpr const SystemCalls& calls = kSystemCalls;
#endif

}  // namespace kestrum::platform::posix

#endif  // KESTRUM_PLATFORM_POSIX_CALLS_H
