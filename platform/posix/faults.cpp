// The POSIX table of calls in a build for the tests: the system's own,
// each made to fail, wait or meet a stop request as KESTRUM_FAIL_CALLS says
// (platform/faults.h), and the C library's blocks counted and failed with
// the allocations.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/faults.h"
#include "platform/posix/calls.h"

namespace kestrum::platform::posix {

// Constant-initialized: the system's own calls until the rules are read.
SystemCalls calls = kSystemCalls;

namespace {

int errorNamed(std::string_view name) {
  static const struct {
    const char* name;
    int code;
  } kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
                 {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EPERM", EPERM},   {"EFBIG", EFBIG},
                 {"EROFS", EROFS},   {"ENOLCK", ENOLCK}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
                 {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EDQUOT", EDQUOT}, {"ESTALE", ESTALE}};
  for (const auto& error : kErrors) {
    if (name == error.name) return error.code;
  }
  return -1;
}

int stopNamed(std::string_view name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  return -1;
}

// The last component of what fd is open on, from /proc (asked of the system
// itself, not through the table); empty if it cannot be told.
std::string_view nameOfDescriptor(int fd, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  const char* last = std::strrchr(path, '/');
  return last != nullptr ? last + 1 : path;
}

std::string_view lastComponent(const char* path) {
  if (path == nullptr) return {};
  const char* last = std::strrchr(path, '/');
  return last != nullptr ? last + 1 : path;
}

// What the rules do to this call, done before it: a stop requested as a
// signal of the process's own (taken by the run's thread, which alone lets
// stop signals in), a wait. True if it is then to fail, errno set.
bool before(const faults::Action& action) {
  if (action.signal != 0) ::kill(::getpid(), action.signal);
  if (action.waitMs > 0) {
    timespec wait{static_cast<time_t>(action.waitMs / 1000), static_cast<long>(action.waitMs % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  if (!action.fails) return false;
  errno = action.error;
  return true;
}

faults::Action onDescriptor(const char* call, int fd) {
  bool named = false;
  if (!faults::concerns(call, named)) return {};
  char path[4096];
  return faults::actionFor(call, named ? nameOfDescriptor(fd, path) : std::string_view());
}

faults::Action onPath(const char* call, const char* path) {
  bool named = false;
  if (!faults::concerns(call, named)) return {};
  return faults::actionFor(call, named ? lastComponent(path) : std::string_view());
}

std::size_t halved(const faults::Action& action, std::size_t size) {
  return action.half && size > 1 ? size / 2 : size;
}

namespace faulty {
int open(const char* path, int flags, mode_t mode) {
  return before(onPath("open", path)) ? -1 : kSystemCalls.open(path, flags, mode);
}
int openat(int dir, const char* path, int flags, mode_t mode) {
  return before(onPath("openat", path)) ? -1 : kSystemCalls.openat(dir, path, flags, mode);
}
int close(int fd) {
  if (!before(onDescriptor("close", fd))) return kSystemCalls.close(fd);
  const int error = errno;
  kSystemCalls.close(fd);
  errno = error;
  return -1;
}
ssize_t read(int fd, void* data, std::size_t size) {
  const faults::Action action = onDescriptor("read", fd);
  return before(action) ? -1 : kSystemCalls.read(fd, data, halved(action, size));
}
ssize_t pread(int fd, void* data, std::size_t size, off_t at) {
  const faults::Action action = onDescriptor("pread", fd);
  return before(action) ? -1 : kSystemCalls.pread(fd, data, halved(action, size), at);
}
ssize_t write(int fd, const void* data, std::size_t size) {
  const faults::Action action = onDescriptor("write", fd);
  return before(action) ? -1 : kSystemCalls.write(fd, data, halved(action, size));
}
int ftruncate(int fd, off_t size) {
  return before(onDescriptor("ftruncate", fd)) ? -1 : kSystemCalls.ftruncate(fd, size);
}
off_t lseek(int fd, off_t at, int whence) {
  return before(onDescriptor("lseek", fd)) ? -1 : kSystemCalls.lseek(fd, at, whence);
}
int fstat(int fd, struct stat* st) {
  const faults::Action action = onDescriptor("fstat", fd);
  if (before(action)) return -1;
  const int result = kSystemCalls.fstat(fd, st);
  if (result == 0 && action.noSize) st->st_size = 0;
  return result;
}
int fstatat(int dir, const char* path, struct stat* st, int flags) {
  return before(onPath("fstatat", path)) ? -1 : kSystemCalls.fstatat(dir, path, st, flags);
}
int stat(const char* path, struct stat* st) { return before(onPath("stat", path)) ? -1 : kSystemCalls.stat(path, st); }
int lstat(const char* path, struct stat* st) {
  return before(onPath("lstat", path)) ? -1 : kSystemCalls.lstat(path, st);
}
#ifdef __linux__
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  return before(onPath("statx", path)) ? -1 : kSystemCalls.statx(dir, path, flags, mask, st);
}
int fstatfs(int fd, struct statfs* st) {
  return before(onDescriptor("fstatfs", fd)) ? -1 : kSystemCalls.fstatfs(fd, st);
}
#endif
int flock(int fd, int operation) { return before(onDescriptor("flock", fd)) ? -1 : kSystemCalls.flock(fd, operation); }
int fcntl(int fd, int command, int argument) {
  return before(onDescriptor("fcntl", fd)) ? -1 : kSystemCalls.fcntl(fd, command, argument);
}
DIR* fdopendir(int fd) { return before(onDescriptor("fdopendir", fd)) ? nullptr : kSystemCalls.fdopendir(fd); }
dirent* readdir(DIR* dir) {
  return before(onDescriptor("readdir", ::dirfd(dir))) ? nullptr : kSystemCalls.readdir(dir);
}
int closedir(DIR* dir) { return kSystemCalls.closedir(dir); }
ssize_t readlink(const char* path, char* text, std::size_t size) {
  return before(onPath("readlink", path)) ? -1 : kSystemCalls.readlink(path, text, size);
}
int mkstemp(char* pattern) { return before(onPath("mkstemp", pattern)) ? -1 : kSystemCalls.mkstemp(pattern); }
int unlink(const char* path) { return before(onPath("unlink", path)) ? -1 : kSystemCalls.unlink(path); }
int getrlimit(int resource, struct rlimit* limit) {
  return before(onPath("getrlimit", nullptr)) ? -1 : kSystemCalls.getrlimit(resource, limit);
}
int isatty(int fd) { return before(onDescriptor("isatty", fd)) ? 0 : kSystemCalls.isatty(fd); }
void* malloc(std::size_t size) {
  if (faults::allocationFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return kSystemCalls.malloc(size);
}
}  // namespace faulty

// Fills the table once, before main: the C library's blocks are always
// counted; the calls are made faulty only where a rule asks for any.
const bool installed = [] {
  calls.malloc = faulty::malloc;
  if (!faults::readRules(kCallNames, sizeof kCallNames / sizeof kCallNames[0], errorNamed, stopNamed)) return true;
#define KESTRUM_FAULTY_ENTRY(name, result, parameters, arguments) faulty::name,
  calls = SystemCalls{KESTRUM_POSIX_CALLS(KESTRUM_FAULTY_ENTRY)};
#undef KESTRUM_FAULTY_ENTRY
  return true;
}();

}  // namespace

}  // namespace kestrum::platform::posix
