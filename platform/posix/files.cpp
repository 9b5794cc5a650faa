// POSIX implementation of the files: the tables and the inputs, and the
// system's calls that the shared file code is written over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/posix/calls.h"
#include "platform/posix/mounts.h"
#include "platform/posix/results.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

using posix::failureOf;
using posix::idOf;
using posix::keyOf;

namespace {

int openAt(int dir, const char* path, int flags) {
  return posix::retrying([&] { return posix::calls.openat(dir, path, flags | O_CLOEXEC | O_NOCTTY, 0666); });
}

// Opens path as a shell's redirection (or cat) opens it, except that a FIFO
// or a device is never waited for: the first open does not block, so a FIFO
// with no program at its other end, or a device that would wait, answers at
// once. A regular file under a lease (EWOULDBLOCK: a file server such as
// Samba or NFS holds it) is opened again, and that open waits for the holder
// to let go, as every program's open does, unless it is opened ahead of its
// need, which neither waits nor throws (memory that ran out is then a
// failure like any other). path is relative to the directory dir (or
// AT_FDCWD). st receives what was opened; -1 with failure set if nothing was.
int openAsAShellDoes(int dir, const char* path, int flags, struct stat& st, Failure& failure, bool ahead = false) {
  int fd = openAt(dir, path, flags | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) {
    struct stat named;
    if (ahead) {
      failure = Failure::of(Failure::Kind::kHeld);
      return -1;
    }
    if (posix::calls.fstatat(dir, path, &named, 0) == 0 && S_ISREG(named.st_mode)) {
      fd = openAt(dir, path, flags);
    } else {
      errno = EWOULDBLOCK;
    }
  }
  if (fd < 0) {
    // ENXIO is what opening a socket says, and a FIFO that no program reads.
    struct stat named;
    if (errno == ENXIO) {
      const bool socket = posix::calls.fstatat(dir, path, &named, 0) == 0 && S_ISSOCK(named.st_mode);
      failure = Failure::of(socket ? Failure::Kind::kSocket : Failure::Kind::kNoReader);
    } else {
      failure = ahead ? Failure::system(errno) : failureOf(errno);
    }
    return -1;
  }
  if (posix::calls.fstat(fd, &st) != 0) {
    failure = Failure::system(errno);
    posix::calls.close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool sys::writeAll(std::intptr_t handle, const char* data, std::size_t size, Failure& failure) {
  while (size > 0) {
    const ssize_t n = posix::retrying([&] { return posix::calls.write(static_cast<int>(handle), data, size); });
    if (n <= 0) {
      failure = Failure::system(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sys::readSome(std::intptr_t handle, void* data, std::size_t size, std::size_t& got, Failure& failure) {
  const ssize_t n = posix::retrying([&] { return posix::calls.read(static_cast<int>(handle), data, size); });
  if (n < 0) {
    failure = Failure::system(errno);
    return false;
  }
  got = static_cast<std::size_t>(n);
  return true;
}

bool sys::setLength(std::intptr_t handle, std::uint64_t size, Failure& failure) {
  const int fd = static_cast<int>(handle);
  if (posix::retrying([&] { return posix::calls.ftruncate(fd, static_cast<off_t>(size)); }) != 0 ||
      posix::calls.lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    failure = Failure::system(errno);
    return false;
  }
  return true;
}

bool sys::closeHandle(std::intptr_t handle, Failure& failure) {
  // On Linux the descriptor is released even when close reports EINTR.
  if (posix::calls.close(static_cast<int>(handle)) == 0 || errno == EINTR) return true;
  failure = Failure::system(errno);
  return false;
}

FileId fileIdOf(const NativeString& path) {
  struct stat st;
  if (posix::calls.stat(path.c_str(), &st) != 0) return FileId{};
  return idOf(st);
}

OutFile OutFile::openExclusive(std::string_view name) {
  const std::string path(name);
  struct stat st;
  Failure failure;
  OwnedHandle file(openAsAShellDoes(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT, st, failure));
  if (!file.isOpen()) return OutFile(failure);
  const int fd = static_cast<int>(file.get());
  const bool regular = S_ISREG(st.st_mode);
  // A FIFO that has a reader was opened without blocking; its writes must
  // wait for the reader as usual.
  if (!regular) {
    const int flags = posix::calls.fcntl(fd, F_GETFL, 0);
    if (flags < 0 || posix::calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return OutFile(Failure::system(errno));
  }
  // Without waiting: a second run in the same folder stops at once instead of
  // mixing its rows into these. A file system that keeps no locks at all
  // (ENOLCK and the like) is written unlocked rather than not at all. A
  // device is no run's to hold.
  if (regular || S_ISFIFO(st.st_mode)) {
    const int locked = posix::retrying([fd] { return posix::calls.flock(fd, LOCK_EX | LOCK_NB); });
    if (locked != 0 && errno == EWOULDBLOCK) return OutFile(Failure::of(Failure::Kind::kHeld));
  }
  if (!regular) return OutFile(std::move(file), false, FileId{}, ListingKey{}, false);
  // Another name reaches this file if it has more links than this one, if
  // this name is a symbolic link to it, or if it is mounted on this name.
  bool otherNames = st.st_nlink > 1;
  struct stat named;
  if (!otherNames && posix::calls.lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) otherNames = true;
  if (!otherNames) otherNames = posix::isMountPoint(AT_FDCWD, path.c_str());
  return OutFile(std::move(file), true, idOf(st), keyOf(static_cast<std::uint64_t>(st.st_ino)), otherNames);
}

bool OutFile::isStandardStream() const {
  struct stat table;
  if (!isOpen() || posix::calls.fstat(static_cast<int>(handle_.get()), &table) != 0) return false;
  // Console lines on a terminal, or discarded with a table's rows in
  // /dev/null, corrupt nothing.
  if (S_ISCHR(table.st_mode)) return false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (posix::calls.fstat(fd, &stream) == 0 && stream.st_dev == table.st_dev && stream.st_ino == table.st_ino) {
      return true;
    }
  }
  return false;
}


namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Copies size bytes from the start of from to where to stands; where
// stoppable, a stop requested ends it after the chunk in flight (false).
bool copyContents(int from, int to, std::uint64_t size, Failure& failure, bool stoppable = false) {
  const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  for (std::uint64_t done = 0; done < size;) {
    if (stoppable && stopRequested()) return false;
    const std::size_t want = size - done < kCopyChunk ? static_cast<std::size_t>(size - done) : kCopyChunk;
    const ssize_t got =
        posix::retrying([&] { return posix::calls.pread(from, buffer.get(), want, static_cast<off_t>(done)); });
    if (got <= 0) {
      failure = Failure::system(got < 0 ? errno : EIO);
      return false;
    }
    if (!sys::writeAll(to, buffer.get(), static_cast<std::size_t>(got), failure)) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

// A file in dir with no name, gone when its descriptor closes, however the
// process ends; -1 if none can be made there.
int scratchFileIn(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = posix::retrying([&] { return posix::calls.open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/.kestrum-XXXXXX";
  const int named = posix::calls.mkstemp(name.data());
  if (named < 0) return -1;
  posix::calls.unlink(name.c_str());
  posix::calls.fcntl(named, F_SETFD, FD_CLOEXEC);
  return named;
}

}  // namespace

// The bytes go to an unnamed file in the temporary folder (TMPDIR, else
// /tmp), or where that has no room (or cannot be had) in the tables' own
// folder, the working directory. Where neither can take them (a file size
// limit below the table's size, say), nothing is kept: a held file is
// truncated without fail but for an I/O error, so the run goes on, and
// only a failure to empty the other table would then leave this one empty.
// The table is read through the descriptor it is held by, opened again for
// reading, so that it is this file's bytes whatever its name leads to now.
bool OutFile::saveContents(SavedContents& saved) {
  saved = SavedContents();
  struct stat st;
  if (!isOpen() || !regular_ || posix::calls.fstat(static_cast<int>(handle_.get()), &st) != 0 || st.st_size == 0) {
    return true;
  }
  saved.state_ = SavedContents::State::kNotKept;
  saved.size_ = static_cast<std::uint64_t>(st.st_size);
  const std::string self = "/proc/self/fd/" + std::to_string(handle_.get());
  const OwnedHandle reader(
      posix::retrying([&] { return posix::calls.open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0); }));
  struct stat read;
  if (!reader.isOpen() || posix::calls.fstat(static_cast<int>(reader.get()), &read) != 0 || !idOf(read).isSameAs(id_)) {
    return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& dir : {std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::string(".")}) {
    OwnedHandle scratch(scratchFileIn(dir));
    Failure ignored;
    if (scratch.isOpen() && copyContents(static_cast<int>(reader.get()), static_cast<int>(scratch.get()),
                                         saved.size_, ignored, true)) {
      saved.scratch_ = std::move(scratch);
      saved.state_ = SavedContents::State::kKept;
      break;
    }
    // A stop is the caller's to take: nothing is kept, and no more is tried.
    if (stopRequested()) break;
  }
  return true;
}

bool SavedContents::restoreInto(OutFile& file, Failure& failure) {
  if (state_ == State::kNothingToKeep) return file.truncate();
  if (state_ != State::kKept) {
    failure = Failure::system(EIO);
    return false;
  }
  if (!sys::setLength(file.handle_.get(), 0, failure) ||
      !copyContents(static_cast<int>(scratch_.get()), static_cast<int>(file.handle_.get()), size_, failure) ||
      !sys::setLength(file.handle_.get(), size_, failure)) {
    return false;
  }
  file.written_ = size_;
  return true;
}

InFile InFile::openRelative(std::intptr_t dir, const NativeString& name, For purpose) {
  struct stat st;
  Failure failure;
  OwnedHandle fd(openAsAShellDoes(static_cast<int>(dir), name.c_str(), O_RDONLY, st, failure,
                                  purpose == For::kReadingAhead));
  if (!fd.isOpen()) return InFile(failure);
  if (!S_ISREG(st.st_mode)) {
    return InFile(S_ISDIR(st.st_mode) ? Failure::of(Failure::Kind::kDirectory) : Failure::of(Failure::Kind::kNotAFile));
  }
  return InFile(std::move(fd), idOf(st), static_cast<std::uint64_t>(st.st_size));
}

InFile InFile::open(const NativeString& path) { return openRelative(AT_FDCWD, path, For::kTheRun); }

InFile InFile::open(const Directory& directory, const NativeString& name, For purpose) {
  return openRelative(directory.handle_.get(), name, purpose);
}

bool isWantOfHandles(const Failure& failure) {
  return failure.kind == Failure::Kind::kSystem && (failure.code == EMFILE || failure.code == ENFILE);
}

std::size_t handlesLeft() {
  struct rlimit limit;
  if (posix::calls.getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoHandleLimit;
  // Far more than a run could hold: counting would cost more than it tells.
  constexpr rlim_t kPlenty = 1 << 16;
  if (limit.rlim_cur >= kPlenty) return kNoHandleLimit;
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  // Those open: /proc/self/fd lists them (and the one that lists it);
  // without it, each descriptor below the limit is asked about.
  std::size_t open = 0;
  const int fd =
      posix::retrying([] { return posix::calls.open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  DIR* listing = fd < 0 ? nullptr : posix::calls.fdopendir(fd);
  if (listing != nullptr) {
    while (const dirent* entry = posix::calls.readdir(listing)) {
      if (entry->d_name[0] != '.') ++open;
    }
    posix::calls.closedir(listing);
    if (open > 0) --open;
  } else {
    if (fd >= 0) posix::calls.close(fd);
    for (int probe = 0; static_cast<std::size_t>(probe) < allowed; ++probe) {
      if (posix::calls.fcntl(probe, F_GETFD, 0) != -1) ++open;
    }
  }
  return open < allowed ? allowed - open : 0;
}

}  // namespace kestrum::platform
