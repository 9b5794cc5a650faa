// POSIX implementation of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace kestrum::platform {

const char kSeparator = '/';

namespace {

// Bytes moved per call when table contents are kept aside and written back.
constexpr std::size_t kCopyChunk = 64 * 1024;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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

bool truncateTo(int fd, std::uint64_t size) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Reads up to size bytes at offset; -1 on an error.
ssize_t readAt(int fd, char* data, std::size_t size, std::uint64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

// Copies size bytes from the start of from to the start of to.
bool copyContents(int from, int to, std::uint64_t size) {
  const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = size - done < kCopyChunk ? static_cast<std::size_t>(size - done) : kCopyChunk;
    const ssize_t n = readAt(from, buffer.get(), want, done);
    if (n <= 0) return false;
    if (::lseek(to, static_cast<off_t>(done), SEEK_SET) < 0 ||
        !writeAll(to, buffer.get(), static_cast<std::size_t>(n))) {
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// A temporary file that no name reaches: made in dir, then unlinked at once,
// so that it goes with its descriptor however the process ends.
int unnamedFileIn(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = openRetrying(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = dir + "/.kestrum-XXXXXX";
  const int made = ::mkstemp(pattern.data());
  if (made < 0) return -1;
  ::unlink(pattern.c_str());
  ::fcntl(made, F_SETFD, FD_CLOEXEC);
  return made;
}

}  // namespace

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

std::vector<NativeString> commandLine(int argc, char** argv) {
  return std::vector<NativeString>(argv, argv + argc);
}

OutFile OutFile::openExclusive(std::string_view name) {
  const std::string path(name);
  // O_NONBLOCK: a FIFO with no reader fails at once (ENXIO) instead of
  // holding the run in open for ever. It is cleared again below, so that
  // writes to a FIFO that has a reader wait for it as usual.
  const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
  if (fd < 0) return OutFile();
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return OutFile();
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
    return OutFile();
  }
  return OutFile(fd, S_ISREG(st.st_mode));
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

bool OutFile::truncate() {
  if (!isOpen()) return false;
  // As with O_TRUNC, a device or a FIFO is left as it is.
  if (!regular_) return true;
  if (!truncateTo(static_cast<int>(handle_), 0)) return false;
  written_ = 0;
  return true;
}

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  const int fd = static_cast<int>(handle_);
  if (writeAll(fd, data, size)) {
    written_ += size;
    return true;
  }
  // Part of the line may have reached the file (a full disk, a file size
  // limit): only whole lines stay. The run stops after this write, so the
  // file offset no longer matters.
  if (regular_) truncateTo(fd, written_);
  return false;
}

bool OutFile::close() {
  if (!isOpen()) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  // On Linux the descriptor is released even when close reports EINTR.
  return ::close(fd) == 0 || errno == EINTR;
}

SavedContents::~SavedContents() {
  if (scratch_ >= 0) ::close(static_cast<int>(scratch_));
}

bool SavedContents::keep(const OutFile& file, std::string_view name) {
  if (!file.isOpen()) return false;
  struct stat table;
  if (::fstat(static_cast<int>(file.handle_), &table) != 0) return false;
  if (!S_ISREG(table.st_mode) || table.st_size == 0) return true;
  // The table is open for writing only; its bytes are read through a
  // descriptor of its own, which must reach the very same file.
  const std::string path(name);
  const int reader = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return false;
  struct stat same;
  bool kept = ::fstat(reader, &same) == 0 && same.st_dev == table.st_dev && same.st_ino == table.st_ino;
  if (kept) {
    const char* tmp = std::getenv("TMPDIR");
    int scratch = unnamedFileIn(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    if (scratch < 0) scratch = unnamedFileIn(".");
    kept = scratch >= 0 && copyContents(reader, scratch, static_cast<std::uint64_t>(same.st_size));
    if (kept) {
      scratch_ = scratch;
      size_ = static_cast<std::uint64_t>(same.st_size);
    } else if (scratch >= 0) {
      ::close(scratch);
    }
  }
  ::close(reader);
  return kept;
}

bool SavedContents::restore(OutFile& file) {
  if (!file.isOpen()) return false;
  if (!file.regular_) return true;
  const int fd = static_cast<int>(file.handle_);
  if (scratch_ >= 0 && !copyContents(static_cast<int>(scratch_), fd, size_)) return false;
  if (!truncateTo(fd, size_)) return false;
  file.written_ = size_;
  return true;
}

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  stream.handle = error ? STDERR_FILENO : STDOUT_FILENO;
  return stream;
}

// No POSIX stream is an interactive console that shows names otherwise:
// entry is always null here.
void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry*) {
  writeAll(static_cast<int>(stream.handle), text.data(), text.size());
}

InFile InFile::open(const NativeString& path) {
  // O_NONBLOCK keeps a FIFO or a device that happens to match from blocking
  // the run. A regular file under a lease (as file servers hold them) then
  // fails with EWOULDBLOCK instead of waiting for the holder to let go; such
  // a file is opened again without it, and waits as any reader waits.
  int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return InFile();
    fd = openRetrying(path.c_str(), O_RDONLY);
  }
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

bool listDirectory(const NativeString& dirPath, bool (*keep)(NativeStringView name),
                   std::vector<DirectoryEntry>& entries) {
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
    if (keep(entry->d_name)) entries.emplace_back(std::string(entry->d_name));
  }
  ::closedir(dir);
  return ok;
}

}  // namespace kestrum::platform
