// POSIX implementation of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"

namespace kestrum::platform {

const std::string_view kNewline = "\n";
const char kSeparator = '/';

bool startUp() {
  // A closed console (output piped into head, say) must not kill a conversion:
  // writes to it then fail with EPIPE, which the console ignores.
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

OutFile OutFile::create(const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? OutFile() : OutFile(fd, true);
}

OutFile OutFile::standardOutput() { return OutFile(STDOUT_FILENO, false); }
OutFile OutFile::standardError() { return OutFile(STDERR_FILENO, false); }

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutFile::close() {
  if (!isOpen()) return true;
  const int fd = static_cast<int>(handle_);
  const bool owned = owned_;
  handle_ = kNoHandle;
  owned_ = false;
  if (!owned) return true;
  // On Linux the descriptor is released even when close reports EINTR.
  return ::close(fd) == 0 || errno == EINTR;
}

InFile InFile::open(const std::string& path) {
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

bool listDirectory(const std::string& dirPath, std::vector<std::string>& names) {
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
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return ok;
}

}  // namespace kestrum::platform
