// POSIX implementation of the directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/listing.h"
#include "platform/posix/calls.h"
#include "platform/posix/mounts.h"
#include "platform/posix/results.h"
#include "platform/process.h"

namespace kestrum::platform {

using posix::failureOf;
using posix::keyOf;

namespace {

#ifdef __linux__
// Linux's mount table as this process sees it, one line a mount, the mount
// point being the fifth field, with space, tab, newline and backslash
// written as octal escapes. Calls found(path) for each; false if the table
// cannot be read (no /proc).
template <typename Found>
bool forEachMountPoint(Found found) {
  const int fd = posix::retrying([] { return posix::calls.open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) return false;
  std::string table;
  char chunk[4096];
  ssize_t n;
  while ((n = posix::retrying([&] { return posix::calls.read(fd, chunk, sizeof chunk); })) > 0) {
    table.append(chunk, static_cast<std::size_t>(n));
  }
  posix::calls.close(fd);
  if (n < 0) return false;
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::size_t field = start;
    for (int skip = 0; skip < 4 && field < end; ++skip) {
      field = table.find(' ', field);
      field = field == std::string::npos || field >= end ? end : field + 1;
    }
    std::string path;
    for (std::size_t i = field; i < end && table[i] != ' '; ++i) {
      if (table[i] == '\\' && i + 3 < end) {
        path.push_back(static_cast<char>((table[i + 1] - '0') * 64 + (table[i + 2] - '0') * 8 + (table[i + 3] - '0')));
        i += 3;
      } else {
        path.push_back(table[i]);
      }
    }
    if (!path.empty()) found(path);
    start = end + 1;
  }
  return true;
}

// The path of the open directory dir as the mount table writes paths; empty
// if it cannot be told.
std::string pathOf(int dir) {
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = posix::calls.readlink(link.c_str(), path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}
#endif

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

NativeString reachablePath(const NativeString& dirPath) { return dirPath; }

Directory Directory::open(const NativeString& dirPath) {
  Directory directory;
  const int fd = posix::retrying([&] {
    return posix::calls.open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  });
  if (fd < 0) {
    directory.failure_ = failureOf(errno);
    return directory;
  }
  directory.handle_ = OwnedHandle(fd);
  directory.path_ = dirPath;
  return directory;
}

bool Directory::list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries,
                     Failure& failure) const {
  // The listing reads through a descriptor of its own, so that the
  // directory's stays where it is for the lookups and opens.
  const int fd = posix::calls.fcntl(static_cast<int>(handle_.get()), F_DUPFD_CLOEXEC, 0);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd < 0 ? nullptr : posix::calls.fdopendir(fd), posix::calls.closedir);
  if (dir == nullptr) {
    const int code = errno;
    if (fd >= 0) posix::calls.close(fd);
    failure = failureOf(code);
    return false;
  }
  for (;;) {
    // A stop asked for is the caller's to take, at the end of the entry in
    // flight: the listing ends there, as it stands.
    if (stopRequested()) return true;
    errno = 0;
    const dirent* entry = posix::calls.readdir(dir.get());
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

namespace {

#ifdef __linux__
constexpr unsigned long kOverlay = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
constexpr unsigned long kFuse = 0x65735546;     // FUSE_SUPER_MAGIC

// The file system type of the open directory dir; 0 if it cannot be told.
unsigned long fileSystemOf(int dir) {
  struct statfs fs;
  if (posix::retrying([&] { return posix::calls.fstatfs(dir, &fs); }) != 0) return 0;
  return static_cast<unsigned long>(fs.f_type);
}

// True if a file system is mounted on one of the entries of the open
// directory dir (the listing then shows the file under it), or if the mount
// table cannot tell.
bool mountedInside(int dir) {
  const std::string path = pathOf(dir);
  if (path.empty() || path[0] != '/') return true;
  bool mounted = false;
  const bool read = forEachMountPoint([&](const std::string& point) {
    const std::size_t slash = point.rfind('/');
    if (slash == std::string::npos || point.size() == 1) return;
    const std::string_view parent(point.data(), slash == 0 ? 1 : slash);
    mounted = mounted || parent == path;
  });
  return !read || mounted;
}
#endif

}  // namespace

bool Directory::keysMayMislead() const {
#ifdef __linux__
  const int dir = static_cast<int>(handle_.get());
  // File systems whose listing shows numbers of its own making: an overlay
  // (a file copied up from a lower layer on another file system), FUSE
  // (which lists no inode numbers unless the file system gives them).
  const unsigned long type = fileSystemOf(dir);
  if (type == 0 || type == kOverlay || type == kFuse) return true;
  return mountedInside(dir);
#else
  return false;
#endif
}

bool Directory::mayHoldFileOf(const FileId& id) const {
#ifdef __linux__
  // Every file of a FUSE mount carries that mount's device, whatever the
  // file system behind it says: the folder's own, unless something is
  // mounted inside it.
  const int dir = static_cast<int>(handle_.get());
  struct stat folder;
  if (!id.known || fileSystemOf(dir) != kFuse || posix::calls.fstat(dir, &folder) != 0) return true;
  return posix::idOf(folder).volume == id.volume || mountedInside(dir);
#else
  static_cast<void>(id);
  return true;
#endif
}

FileLookup Directory::lookUp(const NativeString& name) const noexcept {
  FileLookup found;
  mode_t mode = 0;
#ifdef __linux__
  // The attributes that the name's lookup itself brought are enough for a
  // file's identity and kind (which no server changes under a name it
  // resolved): on a share that keeps no attribute, a second round trip
  // that would fetch them again is saved (AT_STATX_DONT_SYNC).
  struct statx st;
  if (posix::calls.statx(static_cast<int>(handle_.get()), name.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO,
                         &st) != 0) {
    return found;
  }
  found.id = FileId{static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino, true};
  mode = st.stx_mode;
#else
  struct stat st;
  if (posix::calls.fstatat(static_cast<int>(handle_.get()), name.c_str(), &st, 0) != 0) return found;
  found.id = posix::idOf(st);
  mode = st.st_mode;
#endif
  found.kind = S_ISREG(mode)   ? FileLookup::Kind::kFile
               : S_ISDIR(mode) ? FileLookup::Kind::kDirectory
                               : FileLookup::Kind::kOther;
  return found;
}

}  // namespace kestrum::platform

namespace kestrum::platform::posix {

bool isMountPoint(int dir, const char* name) {
#ifdef __linux__
  struct statx st;
  if (posix::retrying([&] { return posix::calls.statx(dir, name, 0, STATX_BASIC_STATS, &st); }) == 0 &&
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // A kernel before 5.8 does not tell: the mount table does.
  const int fd = posix::retrying([&] { return posix::calls.openat(dir, name, O_PATH | O_CLOEXEC, 0); });
  if (fd < 0) return false;
  const std::string path = pathOf(fd);
  posix::calls.close(fd);
  bool found = false;
  forEachMountPoint([&](const std::string& point) { found = found || point == path; });
  return found;
#else
  static_cast<void>(dir);
  static_cast<void>(name);
  return false;
#endif
}

}  // namespace kestrum::platform::posix
