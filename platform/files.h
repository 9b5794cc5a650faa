// Files: their identity, and the two kinds a run opens, the tables it writes
// and the inputs it reads.
#ifndef KESTRUM_PLATFORM_FILES_H
#define KESTRUM_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/handle.h"
#include "platform/platform.h"

namespace kestrum::platform {

class Directory;
class SavedContents;

// What tells one file from another whatever name reaches it: the device and
// inode number on POSIX, the volume serial number and file index on Windows.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;

  bool isSameAs(const FileId& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

// The file that path leads to (through any links); unknown if it cannot be reached.
[[nodiscard]] FileId fileIdOf(const NativeString& path);

// What a directory listing tells of a file at no cost, and what a file that
// is open tells of itself, that two names of one file always share: the
// inode number on POSIX; the size and last write time on Windows. Equal
// keys say only that two files may be one; FileId decides.
struct ListingKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool known = false;

  bool mayBeSameAs(const ListingKey& other) const {
    return known && other.known && first == other.first && second == other.second;
  }
};

// A file written by whole lines, each handed to the system in one call.
// Move-only; closed on destruction.
class OutFile {
 public:
  OutFile() = default;

  // Opens name for writing as a shell's redirection opens it, creating it if
  // need be, but without emptying it, and holds a regular file or a FIFO
  // against every other writer until it is closed: on POSIX with an advisory
  // lock taken without waiting, on Windows by sharing it for reading only. A
  // device (/dev/null) is shared by every program that writes it, as it is,
  // whatever locks they take. A lease or oplock
  // that a file server holds on it is waited for, as any program waits; a
  // FIFO or a device never is (a FIFO that no one reads cannot be opened).
  // isOpen() is false if it cannot be opened or another writer has it.
  [[nodiscard]] static OutFile openExclusive(std::string_view name);

  bool isOpen() const { return handle_.isOpen(); }
  // Why the open, or the last write or close, failed.
  const Failure& failure() const { return failure_; }
  // The file itself, for a regular (disk) file; unknown for a device or FIFO.
  const FileId& id() const { return id_; }
  // What a listing of a directory that holds this file shows of it.
  const ListingKey& key() const { return key_; }
  // True if a name other than the one it was opened by may reach this
  // regular file: it has more than one (hard) link, that name is a link, or
  // a file is mounted on that name (bound over it from elsewhere).
  bool mayHaveOtherNames() const { return otherNames_; }
  // True if standard output or the error stream writes into this same file
  // (a terminal or another character device aside). On Windows the share
  // mode of openExclusive already keeps such a file from opening.
  bool isStandardStream() const;
  // Writes all bytes; false if the system did not take them all. A write
  // that fails part-way is taken back whole: a regular file is cut back to
  // where it ended after the last write that succeeded.
  [[nodiscard]] bool write(const char* data, std::size_t size);
  // Empties a regular file; a device or FIFO has nothing to empty.
  [[nodiscard]] bool truncate() { return cutTo(0); }
  // Keeps the file's bytes in saved, where the system needs them kept to
  // give them back should emptying another file fail after this one was
  // emptied (see SavedContents); false, with failure() telling why, if they
  // cannot be kept.
  [[nodiscard]] bool saveContents(SavedContents& saved);
  // Releases the handle; false if the system reported an error on closing.
  [[nodiscard]] bool close();

 private:
  friend class SavedContents;
  explicit OutFile(const Failure& failure) : failure_(failure) {}
  OutFile(OwnedHandle handle, bool regular, const FileId& id, const ListingKey& key, bool otherNames)
      : handle_(std::move(handle)), regular_(regular), otherNames_(otherNames), id_(id), key_(key) {}
  // Cuts a regular file back to size bytes; a device or FIFO has nothing to cut.
  [[nodiscard]] bool cutTo(std::uint64_t size);

  OwnedHandle handle_;
  bool regular_ = false;       // a regular (disk) file, which can be cut back
  bool otherNames_ = false;
  std::uint64_t written_ = 0;  // its length after the last write that succeeded
  FileId id_;
  ListingKey key_;
  Failure failure_;
};

// A file's bytes kept aside, to be written back into it once it has been
// emptied, should emptying another file fail meanwhile: in a temporary file
// (in the temporary folder, else the working directory) that goes with the
// object. On Windows a file that a viewer keeps mapped into memory cannot be
// shortened, so emptying one file after another fails there for a reason as
// common as a viewer; elsewhere for an I/O error, a file server that refuses
// it. Where no temporary file can take them, Windows refuses to empty the
// file (saveContents fails) and POSIX empties it all the same, keeping
// nothing (a full disk or a file size limit then stands in no run's way).
// Move-only.
class SavedContents {
 public:
  SavedContents() = default;

  // Writes the bytes back into file, emptied since, and cuts it to their
  // length; false if they were not kept or cannot be written.
  [[nodiscard]] bool restoreInto(OutFile& file, Failure& failure);

 private:
  friend class OutFile;
  enum class State : std::uint8_t { kNothingToKeep, kKept, kNotKept };
  State state_ = State::kNothingToKeep;
  OwnedHandle scratch_;  // the temporary file
  std::uint64_t size_ = 0;
};

// A regular file opened read-only in binary mode. Move-only; closed on destruction.
class InFile {
 public:
  InFile() = default;

  // Opens path for reading as any reader does, shared with every other
  // program (which may read, write, rename or delete it meanwhile) and
  // waiting, as they do, for a lease or oplock holder to let go. Anything
  // that is not a regular file (a directory, a device, a pipe) is refused
  // without blocking.
  [[nodiscard]] static InFile open(const NativeString& path);
  // The same for the entry named name of directory, for the run (as above)
  // or ahead of its need, on a thread of the reading ahead. Ahead, a file
  // under a lease is not waited for on POSIX (failure() says kHeld; it is
  // opened when it is needed), and nothing is thrown or allocated through
  // the C++ runtime: memory that ran out is a failure like any other.
  enum class For : std::uint8_t { kTheRun, kReadingAhead };
  [[nodiscard]] static InFile open(const Directory& directory, const NativeString& name, For purpose = For::kTheRun);

  bool isOpen() const { return handle_.isOpen(); }
  // Why the open or the last read failed.
  const Failure& failure() const { return failure_; }
  // The file that was opened.
  const FileId& id() const { return id_; }
  // Its size when it was opened, as the system tells it: a hint, never the
  // end of its bytes (a file system may tell a size kept from before, or 0,
  // and a file may grow).
  std::uint64_t size() const { return size_; }
  // Reads up to size bytes and returns how many arrived. Fewer arrive only at
  // the end of the file, which a read that gives nothing tells, or on a read
  // error: atEnd() then tells, and failed() which.
  [[nodiscard]] std::size_t read(void* data, std::size_t size);
  bool atEnd() const { return ended_; }
  bool failed() const { return isOpen() && failure_.failed(); }
  // Releases the handle: nothing of an input is lost whatever the system says.
  void close() { handle_.reset(); }

 private:
  explicit InFile(const Failure& failure) : failure_(failure) {}
  // POSIX: name opened relative to the directory whose descriptor is dir.
  static InFile openRelative(std::intptr_t dir, const NativeString& name, For purpose);
  // Windows: the InFile that holds handle, if it is a disk file (else one
  // whose failure says it is not).
  static InFile opened(std::intptr_t handle);
  InFile(OwnedHandle handle, const FileId& id, std::uint64_t size)
      : handle_(std::move(handle)), size_(size), id_(id) {}

  OwnedHandle handle_;
  std::uint64_t size_ = 0;  // its size when it was opened
  bool ended_ = false;      // a read found the end, or failed
  FileId id_;
  Failure failure_;
};

// True if failure is a want of handles: the process has as many open as it
// may (EMFILE), or the system as a whole (ENFILE; on Windows
// ERROR_TOO_MANY_OPEN_FILES, ERROR_NO_SYSTEM_RESOURCES).
[[nodiscard]] bool isWantOfHandles(const Failure& failure);
// How many more handles (file descriptors) the process may open now: its
// limit less those it has open; kNoHandleLimit where the system sets none
// that a run could meet (Windows, an unlimited or very high limit).
inline constexpr std::size_t kNoHandleLimit = static_cast<std::size_t>(-1);
[[nodiscard]] std::size_t handlesLeft();

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_FILES_H
