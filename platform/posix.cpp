// POSIX implementation of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"

namespace kestrum::platform {

const std::string_view kNewline = "\n";
const char kSeparator = '/';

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
  // A closed console (output piped into head, say) must not kill a conversion:
  // writes to it then fail with EPIPE, which the console ignores.
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<NativeString> commandLine(int argc, char** argv) {
  return std::vector<NativeString>(argv, argv + argc);
}

OutFile OutFile::openExclusive(std::string_view name) {
  const std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OutFile();
  // Without waiting: a second run in the same folder stops at once instead of
  // mixing its rows into these. A file system that keeps no locks at all
  // (ENOLCK and the like) is written unlocked rather than not at all.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return OutFile();
  }
  return OutFile(fd);
}

bool OutFile::truncate() {
  if (!isOpen()) return false;
  const int fd = static_cast<int>(handle_);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // As with O_TRUNC, a device or a FIFO is left as it is.
  if (!S_ISREG(st.st_mode)) return true;
  int result;
  do {
    result = ::ftruncate(fd, 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool OutFile::write(const char* data, std::size_t size) {
  return isOpen() && writeAll(static_cast<int>(handle_), data, size);
}

bool OutFile::close() {
  if (!isOpen()) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  // On Linux the descriptor is released even when close reports EINTR.
  return ::close(fd) == 0 || errno == EINTR;
}

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  stream.handle = error ? STDERR_FILENO : STDOUT_FILENO;
  return stream;
}

void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  if (entry == nullptr) {
    writeAll(static_cast<int>(stream.handle), text.data(), text.size());
    return;
  }
  std::string line;
  line.reserve(text.size() + entry->text.size());
  line.append(text).append(entry->text);
  writeAll(static_cast<int>(stream.handle), line.data(), line.size());
}

InFile InFile::open(const NativeString& path) {
  // O_NONBLOCK keeps a FIFO that happens to match from blocking the run; it
  // has no effect on the regular files that are kept.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InFile();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return InFile();
  }
  return InFile(fd);
}

std::size_t InFile::read(void* data, std::size_t size) {
  if (!isOpen()) return 0;
  auto* out = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(static_cast<int>(handle_), out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void InFile::close() {
  if (!isOpen()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

NativeString reachablePath(const NativeString& dirPath) { return dirPath; }

bool listDirectory(const NativeString& dirPath, std::vector<DirectoryEntry>& entries) {
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    entries.push_back({entry->d_name, entry->d_name});
  }
  ::closedir(dir);
  return ok;
}

}  // namespace kestrum::platform
