// Directories: listed once, their entries looked up and opened relative to
// them.
#ifndef KESTRUM_PLATFORM_LISTING_H
#define KESTRUM_PLATFORM_LISTING_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/platform.h"

namespace kestrum::platform {

// A directory entry: its name as the system holds it, which opens it, and its
// text in the system's single-byte character set, which the tables and the
// console are written with. On POSIX the text is the name, kept once. The
// listing also tells, at no cost, what kind of entry it is.
class DirectoryEntry {
 public:
  enum class Kind : std::uint8_t {
    kFile,
    kDirectory,
    kMayBeLink,  // a link, or an entry whose kind the listing does not tell
    kOther,      // a FIFO, a device, a socket
  };

  DirectoryEntry(NativeString name, std::string text, Kind kind = Kind::kFile, const ListingKey& key = {})
      : name_(std::move(name)), text_(std::move(text)), key_(key), kind_(kind) {}
#ifndef _WIN32
  explicit DirectoryEntry(std::string name, Kind kind = Kind::kFile, const ListingKey& key = {})
      : name_(std::move(name)), key_(key), textIsName_(true), kind_(kind) {}
#endif

  const NativeString& name() const { return name_; }
  const std::string& text() const {
#ifndef _WIN32
    if (textIsName_) return name_;
#endif
    return text_;
  }
  Kind kind() const { return kind_; }
  const ListingKey& key() const { return key_; }

 private:
  NativeString name_;
  std::string text_;
  ListingKey key_;
  bool textIsName_ = false;
  Kind kind_ = Kind::kFile;
};

// The directory dirPath (which ends in kSeparator) as a path to which the
// name of any of its entries can be appended to reach that entry: dirPath
// itself on POSIX; on Windows its absolute form behind the \\?\ prefix, free
// of the classic length limit and of the classic rules that would turn a
// name such as con.adb into a device.
NativeString reachablePath(const NativeString& dirPath);

// What a lookup of a directory's entry found.
struct FileLookup {
  enum class Kind : std::uint8_t {
    kMissing,  // it leads nowhere (or cannot be reached)
    kFile,     // a regular file
    kDirectory,
    kOther,    // a FIFO, a device, a socket
  };
  FileId id;  // unknown where it is missing
  Kind kind = Kind::kMissing;
};

// A directory held open for a run: its entries are listed, looked up and
// opened relative to the directory itself, which on POSIX stays the one
// listed even if it is renamed meanwhile, and which reaches every entry
// whatever the length of the directory's path. Move-only.
class Directory {
 public:
  Directory() = default;

  // The directory dirPath (which ends in kSeparator); isOpen() is false,
  // with failure() telling why, if it is no directory that can be read.
  [[nodiscard]] static Directory open(const NativeString& dirPath);
  bool isOpen() const { return !path_.empty(); }
  const Failure& failure() const { return failure_; }

  // Appends the entries whose names keep accepts to entries, names without
  // any directory part; the others are passed over and cost nothing. False,
  // with failure telling why, if the directory cannot be listed.
  [[nodiscard]] bool list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries,
                          Failure& failure) const;
  // What a lookup of the entry named name finds, through any links,
  // without opening it for reading: the file it leads to and its kind,
  // what the listing may leave open (a link, an entry of a file system that
  // lists no kinds). Throws nothing and allocates nothing through the C++
  // runtime, so that the threads that read ahead may look entries up.
  [[nodiscard]] FileLookup lookUp(const NativeString& name) const noexcept;
  // True if the keys that the listing shows may not be those of the files
  // its entries lead to, though no entry is a link: the directory's file
  // system lists numbers of its own making (an overlay, FUSE), or a file
  // system is mounted on one of its entries (a file bound over a name, as
  // containers and build sandboxes do). Found once, from the file system and
  // the mount table, at no cost per entry; true where the system cannot tell.
  [[nodiscard]] bool keysMayMislead() const;
  // False if no entry of the directory can be the file id, whatever its
  // name or number: on a FUSE file system every file carries the mount's
  // own device, so a file of another device (a table in the working
  // directory) is none of its entries, unless something is mounted inside
  // the directory. True wherever that cannot be told.
  [[nodiscard]] bool mayHoldFileOf(const FileId& id) const;

 private:
  friend class InFile;
  OwnedHandle handle_;  // POSIX: the directory's descriptor
  NativeString path_;   // reachablePath of the directory
  Failure failure_;
};

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_LISTING_H
