// POSIX implementation of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

const char kSeparator = '/';

namespace {

// Why a call failed, from its errno. Memory that ran out is no reason of the
// file's: it ends the run as every other lack of memory does.
Failure failureOf(int code) {
  if (code == ENOMEM) throw std::bad_alloc();
  return Failure::system(code);
}

int openRetrying(int dir, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileId idOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

ListingKey keyOf(std::uint64_t inode) { return ListingKey{inode, 0, true}; }

// Opens path as a shell's redirection (or cat) opens it, except that a FIFO
// or a device is never waited for: the first open does not block, so a FIFO
// with no program at its other end, or a device that would wait, answers at
// once. A regular file under a lease (EWOULDBLOCK: a file server such as
// Samba or NFS holds it) is opened again, and that open waits for the holder
// to let go, as every program's open does. path is relative to the directory
// dir (or AT_FDCWD). st receives what was opened; -1 with failure set if
// nothing was.
int openAsAShellDoes(int dir, const char* path, int flags, struct stat& st, Failure& failure) {
  int fd = openRetrying(dir, path, flags | O_NONBLOCK, 0666);
  if (fd < 0 && errno == EWOULDBLOCK) {
    struct stat named;
    if (::fstatat(dir, path, &named, 0) == 0 && S_ISREG(named.st_mode)) {
      fd = openRetrying(dir, path, flags, 0666);
    } else {
      errno = EWOULDBLOCK;
    }
  }
  if (fd < 0) {
    // ENXIO is what opening a socket says, and a FIFO that no program reads.
    struct stat named;
    if (errno == ENXIO) {
      const bool socket = ::fstatat(dir, path, &named, 0) == 0 && S_ISSOCK(named.st_mode);
      failure = Failure::of(socket ? Failure::Kind::kSocket : Failure::Kind::kNoReader);
    } else {
      failure = failureOf(errno);
    }
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    failure = Failure::system(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The run's stop requests, by the signal that asked.
void noteStopRequest(int signal) { stop_flag::requested.store(signal, std::memory_order_relaxed); }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool sys::writeAll(std::intptr_t handle, const char* data, std::size_t size, Failure& failure) {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle), data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failure = Failure::system(n < 0 ? errno : EIO);
      return false;
    }
  }
  return true;
}

bool sys::readSome(std::intptr_t handle, void* data, std::size_t size, std::size_t& got, Failure& failure) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle), data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    failure = Failure::system(errno);
    return false;
  }
  got = static_cast<std::size_t>(n);
  return true;
}

bool sys::setLength(std::intptr_t handle, std::uint64_t size, Failure& failure) {
  const int fd = static_cast<int>(handle);
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    failure = Failure::system(errno);
    return false;
  }
  return true;
}

bool sys::closeHandle(std::intptr_t handle, Failure& failure) {
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(static_cast<int>(handle)) == 0 || errno == EINTR) return true;
  failure = Failure::system(errno);
  return false;
}

bool startUp() {
  // A standard descriptor that was closed when the process started would be
  // the first one a table gets, and the console would then write into that
  // table. Each closed one is opened on /dev/null first.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so this lands on fd itself.
    const int null = ::open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  // No signal ends a run on its own account. A closed console (output piped
  // into head, say) makes its writes fail with EPIPE, which the console
  // ignores; a file size limit (ulimit -f) makes a table's write fail with
  // EFBIG, which the run reports as a write failure, whole lines kept.
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

std::atomic<int> stop_flag::requested{0};

void catchStopRequests() {
  for (const int signal : kStopSignals) {
    struct sigaction now {};
    // A signal the process started with ignored (nohup, a background job of
    // a script) stays ignored, as the one who started it asked.
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = noteStopRequest;
    // A blocking write to a pipe or FIFO goes on where the signal found it.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

void endAsRequested() {
  const int signal = stop_flag::requested.load();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached unless the signal's default does not end a process.
  ::_exit(128 + signal);
}

std::vector<NativeString> commandLine(int argc, char** argv) {
  return std::vector<NativeString>(argv, argv + argc);
}

NativeString nativeText(std::string_view text) { return NativeString(text); }

NativeString workingDirectory() {
  // The usual path fits a buffer of the system's path limit (whose size the
  // compiler knows, so a fortified build checks the call); a longer one
  // grows a string until it fits.
  char usual[4096];
  if (::getcwd(usual, sizeof usual) != nullptr) return NativeString(usual);
  if (errno != ERANGE) return NativeString();
  std::string path(2 * sizeof usual, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return NativeString();
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

NativeString systemMessage(int code) { return std::strerror(code); }

FileId fileIdOf(const NativeString& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return idOf(st);
}

OutFile OutFile::openExclusive(std::string_view name) {
  const std::string path(name);
  struct stat st;
  Failure failure;
  const int fd = openAsAShellDoes(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT, st, failure);
  if (fd < 0) return OutFile(failure);
  const bool regular = S_ISREG(st.st_mode);
  // A FIFO that has a reader was opened without blocking; its writes must
  // wait for the reader as usual.
  if (!regular) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      failure = Failure::system(errno);
      ::close(fd);
      return OutFile(failure);
    }
  }
  // Without waiting: a second run in the same folder stops at once instead of
  // mixing its rows into these. A file system that keeps no locks at all
  // (ENOLCK and the like) is written unlocked rather than not at all.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return OutFile(Failure::of(Failure::Kind::kHeld));
  }
  if (!regular) return OutFile(fd, false, FileId{}, ListingKey{}, false);
  // Another name reaches this file if it has more links than this one, or
  // if this name is a symbolic link to it.
  bool otherNames = st.st_nlink > 1;
  struct stat named;
  if (!otherNames && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) otherNames = true;
  return OutFile(fd, true, idOf(st), keyOf(static_cast<std::uint64_t>(st.st_ino)), otherNames);
}

bool OutFile::isStandardStream() const {
  struct stat table;
  if (!isOpen() || ::fstat(static_cast<int>(handle_), &table) != 0) return false;
  // Console lines on a terminal, or discarded with a table's rows in
  // /dev/null, corrupt nothing.
  if (S_ISCHR(table.st_mode)) return false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (::fstat(fd, &stream) == 0 && stream.st_dev == table.st_dev && stream.st_ino == table.st_ino) return true;
  }
  return false;
}

Emptying emptyBoth(OutFile& first, OutFile& second) {
  // Truncating a regular file that this run holds open for writing needs no
  // room and no permission beyond the open's, so nothing is kept aside: the
  // first can only fail where the second would fail as well (an I/O error).
  Emptying result;
  OutFile* const tables[] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (tables[i]->cutTo(0)) continue;
    result.failedTable = i;
    result.failure = tables[i]->failure();
    result.otherKept = i == 0 || !first.regular_;
    return result;
  }
  result.emptied = true;
  return result;
}

namespace {

// Whether the locale that the environment gives says UTF-8, as setlocale
// would find it: LC_ALL, else LC_CTYPE, else LANG.
bool localeIsUtf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale == nullptr) return false;
  std::string lower(locale);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  stream.handle = error ? STDERR_FILENO : STDOUT_FILENO;
  stream.console = ::isatty(static_cast<int>(stream.handle)) == 1;
  stream.utf8 = stream.console && localeIsUtf8();
  return stream;
}

// A terminal is shown a name with its control bytes made visible.
void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  Failure ignored;
  if (entry == nullptr) {
    sys::writeAll(stream.handle, text.data(), text.size(), ignored);
    return;
  }
  const std::string line = std::string(text).append(shownSafely(entry->name(), stream.utf8));
  sys::writeAll(stream.handle, line.data(), line.size(), ignored);
}

void Console::writeNative(const Stream& stream, NativeStringView text) {
  if (stream.memory != nullptr) {
    stream.memory->append(text);
    return;
  }
  Failure ignored;
  sys::writeAll(stream.handle, text.data(), text.size(), ignored);
}

InFile InFile::open(const NativeString& path) {
  Directory here;
  here.handle_ = AT_FDCWD;
  return open(here, path);
}

InFile InFile::open(const Directory& directory, const NativeString& name) {
  struct stat st;
  Failure failure;
  const int fd = openAsAShellDoes(static_cast<int>(directory.handle_), name.c_str(), O_RDONLY, st, failure);
  if (fd < 0) return InFile(failure);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return InFile(S_ISDIR(st.st_mode) ? Failure::of(Failure::Kind::kDirectory)
                                      : Failure::of(Failure::Kind::kNotAFile));
  }
  return InFile(fd, idOf(st), static_cast<std::uint64_t>(st.st_size));
}

NativeString reachablePath(const NativeString& dirPath) { return dirPath; }

namespace {

DirectoryEntry::Kind kindOf(const dirent& entry) {
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_REG: return DirectoryEntry::Kind::kFile;
    case DT_DIR: return DirectoryEntry::Kind::kDirectory;
    case DT_LNK:
    case DT_UNKNOWN: return DirectoryEntry::Kind::kMayBeLink;
    default: return DirectoryEntry::Kind::kOther;
  }
#else
  static_cast<void>(entry);
  return DirectoryEntry::Kind::kMayBeLink;
#endif
}

}  // namespace

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      open_(std::exchange(other.open_, false)),
      failure_(other.failure_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (open_) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    open_ = std::exchange(other.open_, false);
    failure_ = other.failure_;
  }
  return *this;
}

Directory::~Directory() {
  if (open_) ::close(static_cast<int>(handle_));
}

Directory Directory::open(const NativeString& dirPath) {
  Directory directory;
  int fd;
  do {
    fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    directory.failure_ = failureOf(errno);
    return directory;
  }
  directory.handle_ = fd;
  directory.path_ = dirPath;
  directory.open_ = true;
  return directory;
}

bool Directory::list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries,
                     Failure& failure) const {
  // The listing reads through a descriptor of its own, so that the
  // directory's stays where it is for the lookups and opens.
  const int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
  if (dir == nullptr) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    failure = failureOf(code);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (keep(entry->d_name)) {
      entries.emplace_back(std::string(entry->d_name), kindOf(*entry),
                           keyOf(static_cast<std::uint64_t>(entry->d_ino)));
    }
  }
  if (errno == 0) return true;
  failure = failureOf(errno);
  return false;
}

FileId Directory::idOf(const NativeString& name) const {
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, 0) != 0) return FileId{};
  return platform::idOf(st);
}

}  // namespace kestrum::platform
