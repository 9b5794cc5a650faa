// Preloaded into the program under test (LD_PRELOAD, glibc): makes a chosen
// system call fail, or a signal arrive just as it is made, so that a test
// can put a fault at an exact moment of a run.
//   KESTRUM_FAIL_CALLS=RULE[,RULE...]   each RULE is CALL[@NAME]:N:WHAT
// CALL is readdir, flock, ftruncate, write, read, pread, fstatat, openat or
// close; with @NAME only calls on a descriptor of a file whose name is NAME
// are counted (for fstatat, calls that look up the name NAME). The N-th
// such call (counting from 1; 0 for every one) has WHAT done to it: a signal
// (INT, TERM or HUP) is raised just before the call is made, the call waits
// 2 ms first (SLOW: storage that makes every call wait), or an error (EIO)
// is its result (a close still releases the descriptor).
// The C library's fortified inline read and pread would clash with the
// definitions here.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Rule {
  char call[16];
  char name[256];  // empty: any descriptor
  long nth;
  long seen;
  int signal;  // raised before the call, or 0
  int error;   // the call's failure, or 0
  bool slow;   // waits before the call
};

constexpr int kMaxRules = 8;
Rule rules[kMaxRules];
int ruleCount = -1;

void parseRules() {
  ruleCount = 0;
  const char* text = std::getenv("KESTRUM_FAIL_CALLS");
  if (text == nullptr) return;
  char copy[1024];
  std::snprintf(copy, sizeof copy, "%s", text);
  char* saved = nullptr;
  for (char* item = strtok_r(copy, ",", &saved); item != nullptr && ruleCount < kMaxRules;
       item = strtok_r(nullptr, ",", &saved)) {
    Rule& rule = rules[ruleCount];
    rule = Rule{};
    char what[16] = {};
    char head[300] = {};
    if (std::sscanf(item, "%299[^:]:%ld:%15s", head, &rule.nth, what) != 3) continue;
    char* at = std::strchr(head, '@');
    if (at != nullptr) {
      *at = '\0';
      std::snprintf(rule.name, sizeof rule.name, "%s", at + 1);
    }
    std::snprintf(rule.call, sizeof rule.call, "%s", head);
    if (std::strcmp(what, "INT") == 0) rule.signal = SIGINT;
    if (std::strcmp(what, "TERM") == 0) rule.signal = SIGTERM;
    if (std::strcmp(what, "HUP") == 0) rule.signal = SIGHUP;
    if (std::strcmp(what, "EIO") == 0) rule.error = EIO;
    if (std::strcmp(what, "SLOW") == 0) rule.slow = true;
    ++ruleCount;
  }
}

// True if the file that fd is open on is named name (its last component).
bool isNamed(int fd, const char* name) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* last = std::strrchr(path, '/');
  return std::strcmp(last != nullptr ? last + 1 : path, name) == 0;
}

// True if path's last component is name.
bool endsIn(const char* path, const char* name) {
  const char* last = std::strrchr(path, '/');
  return std::strcmp(last != nullptr ? last + 1 : path, name) == 0;
}

// What to do to this call of call on fd (-1: no descriptor), or on the
// name path: the error it is to fail with, 0 to make it; a signal due is
// raised here.
int faultFor(const char* call, int fd, const char* path = nullptr) {
  if (ruleCount < 0) parseRules();
  int error = 0;
  for (int i = 0; i < ruleCount; ++i) {
    Rule& rule = rules[i];
    if (std::strcmp(rule.call, call) != 0) continue;
    if (rule.name[0] != '\0') {
      const bool named = path != nullptr ? endsIn(path, rule.name) : fd >= 0 && isNamed(fd, rule.name);
      if (!named) continue;
    }
    if (++rule.seen != rule.nth && rule.nth != 0) continue;
    if (rule.slow) ::usleep(2000);
    if (rule.signal != 0) ::raise(rule.signal);
    if (rule.error != 0) error = rule.error;
  }
  return error;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The real call of call on fd (-1: none), unless a rule makes it fail: then
// failed, with errno set.
template <typename Result, typename... Args>
Result called(const char* call, int fd, Result failed, Result (*real)(Args...), Args... args) {
  if (const int error = faultFor(call, fd)) {
    errno = error;
    return failed;
  }
  return real(args...);
}

// The mode argument of an open that creates its file.
mode_t modeOf(int flags, va_list& arguments) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" {

dirent* readdir(DIR* dir) {
  static const auto real = next<dirent* (*)(DIR*)>("readdir");
  return called<dirent*>("readdir", -1, nullptr, real, dir);
}

// The names that a program built with 64-bit file offsets calls.
dirent64* readdir64(DIR* dir) {
  static const auto real = next<dirent64* (*)(DIR*)>("readdir64");
  return called<dirent64*>("readdir", -1, nullptr, real, dir);
}

int ftruncate64(int fd, off64_t length) {
  static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
  return called("ftruncate", fd, -1, real, fd, length);
}

int ftruncate(int fd, off_t length) {
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  return called("ftruncate", fd, -1, real, fd, length);
}

int flock(int fd, int operation) {
  static const auto real = next<int (*)(int, int)>("flock");
  return called("flock", fd, -1, real, fd, operation);
}

ssize_t write(int fd, const void* data, std::size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
  if (ruleCount == 0) return real(fd, data, size);
  return called<ssize_t>("write", fd, -1, real, fd, data, size);
}

ssize_t read(int fd, void* data, std::size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
  if (ruleCount == 0) return real(fd, data, size);
  return called<ssize_t>("read", fd, -1, real, fd, data, size);
}

ssize_t pread(int fd, void* data, std::size_t size, off_t at) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
  return called<ssize_t>("pread", fd, -1, real, fd, data, size, at);
}

ssize_t pread64(int fd, void* data, std::size_t size, off64_t at) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
  return called<ssize_t>("pread", fd, -1, real, fd, data, size, at);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (const int error = faultFor("fstatat", -1, path)) {
    errno = error;
    return -1;
  }
  return real(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  if (const int error = faultFor("fstatat", -1, path)) {
    errno = error;
    return -1;
  }
  return real(dir, path, st, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  if (ruleCount != 0) {
    if (const int error = faultFor("openat", dir)) {
      errno = error;
      return -1;
    }
  }
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openat(dir, path, flags, mode);
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  if (const int error = faultFor("close", fd)) {
    real(fd);
    errno = error;
    return -1;
  }
  return real(fd);
}

}  // extern "C"
