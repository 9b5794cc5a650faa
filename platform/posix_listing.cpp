// POSIX implementation of the directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/listing.h"
#include "platform/posix_calls.h"

namespace kestrum::platform {

using posix::failureOf;
using posix::keyOf;


namespace {

DirectoryEntry::Kind kindOf(const dirent& entry) {
#ifdef DT_UNKNOWN
  // The type comes with the entry, without a stat call. A file system that does not report it
  // gives DT_UNKNOWN, which is treated like a link: the kind is left open.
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

// The source is left with handle -1 and open_ false, so its destructor closes nothing and the
// descriptor has one owner.
Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      open_(std::exchange(other.open_, false)),
      failure_(other.failure_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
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
    // O_DIRECTORY makes anything but a directory fail, and O_NONBLOCK keeps the open from waiting
    // on a FIFO.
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
  // On success the stream owns fd and closedir closes it; on failure fd still belongs to this
  // function.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
  if (dir == nullptr) {
    // The code is saved first because close may change errno, and fd is closed before failureOf,
    // which throws on ENOMEM.
    const int code = errno;
    if (fd >= 0) ::close(fd);
    failure = failureOf(code);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (keep(entry->d_name)) {
      // The name is copied because the next readdir may overwrite the entry.
      entries.emplace_back(std::string(entry->d_name), kindOf(*entry),
                           keyOf(static_cast<std::uint64_t>(entry->d_ino)));
    }
  }
  if (errno == 0) return true;
  // Entries added before the error stay in the caller's vector.
  failure = failureOf(errno);
  return false;
}

FileId Directory::idOf(const NativeString& name) const {
  struct stat st;
  // Flag 0 follows a symbolic link, so the identity is that of the file it leads to; a failed
  // lookup gives a default FileId.
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, 0) != 0) return FileId{};
  return posix::idOf(st);
}

}  // namespace kestrum::platform
