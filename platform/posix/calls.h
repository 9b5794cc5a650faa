// What the POSIX sources share: the one table through which they make their
// system calls, and how a call's failure and a file's identity are made from
// what the system returned. Only platform/posix/*.cpp include it.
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

// The system calls that the POSIX sources make, every one of them through
// this table and nothing else (as SQLite's OS layer makes its own through
// aSyscall). A build for the tests fills it with calls that can be made to
// fail, wait or meet a signal on demand (platform/posix/faults.cpp);
// every other build calls the system itself, the table being a constant
// that the compiler resolves at each call.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, std::size_t size);
  ssize_t (*pread)(int fd, void* data, std::size_t size, off_t at);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*ftruncate)(int fd, off_t size);
  off_t (*lseek)(int fd, off_t at, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
#ifdef __linux__
  int (*statx)(int dir, const char* path, int flags, unsigned mask, struct statx* st);
  int (*fstatfs)(int fd, struct statfs* st);
#endif
  int (*flock)(int fd, int operation);
  int (*fcntl)(int fd, int command, int argument);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  ssize_t (*readlink)(const char* path, char* text, std::size_t size);
  int (*mkstemp)(char* pattern);
  int (*unlink)(const char* path);
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*isatty)(int fd);
  // A block of the C library's, for the reading ahead's buffers (not a
  // system call, but what the tests make fail as memory that runs out).
  void* (*malloc)(std::size_t size);
};

// The calls as the system makes them. (Each is a function of ours, whose
// address is a constant: open, openat and fcntl take variable arguments.)
namespace direct {
inline int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
inline int openat(int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); }
inline int close(int fd) { return ::close(fd); }
inline ssize_t read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
inline ssize_t pread(int fd, void* data, std::size_t size, off_t at) { return ::pread(fd, data, size, at); }
inline ssize_t write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
inline int ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
inline off_t lseek(int fd, off_t at, int whence) { return ::lseek(fd, at, whence); }
inline int fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
inline int fstatat(int dir, const char* path, struct stat* st, int flags) { return ::fstatat(dir, path, st, flags); }
inline int stat(const char* path, struct stat* st) { return ::stat(path, st); }
inline int lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
#ifdef __linux__
inline int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  return ::statx(dir, path, flags, mask, st);
}
inline int fstatfs(int fd, struct statfs* st) { return ::fstatfs(fd, st); }
#endif
inline int flock(int fd, int operation) { return ::flock(fd, operation); }
inline int fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
inline DIR* fdopendir(int fd) { return ::fdopendir(fd); }
inline dirent* readdir(DIR* dir) { return ::readdir(dir); }
inline int closedir(DIR* dir) { return ::closedir(dir); }
inline ssize_t readlink(const char* path, char* text, std::size_t size) { return ::readlink(path, text, size); }
inline int mkstemp(char* pattern) { return ::mkstemp(pattern); }
inline int unlink(const char* path) { return ::unlink(path); }
inline int getrlimit(int resource, struct rlimit* limit) { return ::getrlimit(resource, limit); }
inline int isatty(int fd) { return ::isatty(fd); }
inline void* malloc(std::size_t size) { return std::malloc(size); }
}  // namespace direct

inline constexpr SystemCalls kSystemCalls = {
    direct::open,      direct::openat,    direct::close,    direct::read,     direct::pread,    direct::write,
    direct::ftruncate, direct::lseek,     direct::fstat,    direct::fstatat,  direct::stat,     direct::lstat,
#ifdef __linux__
    direct::statx,     direct::fstatfs,
#endif
    direct::flock,     direct::fcntl,     direct::fdopendir, direct::readdir, direct::closedir, direct::readlink,
    direct::mkstemp,   direct::unlink,    direct::getrlimit, direct::isatty,  direct::malloc,
};

#if KESTRUM_FAULTS
extern SystemCalls calls;
#else
inline constexpr const SystemCalls& calls = kSystemCalls;
#endif

// call() once more for as long as it fails for a signal (EINTR); what it
// returned otherwise.
template <typename Call>
auto retrying(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Why a call failed, from its errno. Memory that ran out is no reason of the
// file's: it ends the run as every other lack of memory does.
inline Failure failureOf(int code) {
  if (code == ENOMEM) throw std::bad_alloc();
  return Failure::system(code);
}

inline FileId idOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

inline ListingKey keyOf(std::uint64_t inode) { return ListingKey{inode, 0, true}; }

// True if the file that name (relative to the directory dir) leads to is
// the root of a mount of its own: a file bound over that name, say. False
// where the system cannot tell (it has no such mounts).
[[nodiscard]] bool isMountPoint(int dir, const char* name);

}  // namespace kestrum::platform::posix

#endif  // KESTRUM_PLATFORM_POSIX_CALLS_H
