// The only interface to the operating system. Everything above this header is
// plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum::platform {

// Paths, file names and arguments as the system holds them: bytes on POSIX,
// UTF-16 on Windows, whose wide calls reach every name a disk can hold.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// Line end of text output on this system (tables and console alike); a
// constant, so that copying it into each row costs a store.
#ifdef _WIN32
inline constexpr std::string_view kNewline = "\r\n";
#else
inline constexpr std::string_view kNewline = "\n";
#endif
// Directory separator appended to the directory argument and joined with file names.
extern const NativeChar kSeparator;

// Process-wide set-up made once at start-up, before anything is opened; false
// if it failed.
bool startUp();

// The process's arguments, the program name first, as the system holds them.
// argc and argv are main's; Windows reads its wide command line instead.
std::vector<NativeString> commandLine(int argc, char** argv);

// A directory entry: its name as the system holds it, which opens it, and its
// text in the system's single-byte character set, which the tables and the
// console are written with. On POSIX the text is the name, kept once.
class DirectoryEntry {
 public:
  DirectoryEntry(NativeString name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
#ifndef _WIN32
  explicit DirectoryEntry(std::string name) : name_(std::move(name)), textIsName_(true) {}
#endif

  const NativeString& name() const { return name_; }
  const std::string& text() const {
#ifndef _WIN32
    if (textIsName_) return name_;
#endif
    return text_;
  }

 private:
  NativeString name_;
  std::string text_;
  bool textIsName_ = false;
};

// A file written by whole lines, each handed to the system in one call.
// Move-only; closed on destruction.
class OutFile {
 public:
  OutFile() = default;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  // Opens name for writing, creating it if need be, without emptying it, and
  // holds it against every other writer until it is closed: on POSIX with an
  // advisory lock taken without waiting, on Windows by sharing it for reading
  // only. Never waits: a FIFO that no one reads cannot be opened. isOpen() is
  // false if it cannot be opened or another writer has it.
  static OutFile openExclusive(std::string_view name);

  bool isOpen() const { return handle_ != kNoHandle; }
  // True if standard output or the error stream writes into this same file
  // (a terminal or another character device aside). On Windows the share
  // mode of openExclusive already keeps such a file from opening.
  bool isStandardStream() const;
  // Empties a file opened by openExclusive (a device has nothing to empty).
  bool truncate();
  // Writes all bytes; false if the system did not take them all. A write
  // that fails part-way is taken back whole: a regular file is cut back to
  // where it ended after the last write that succeeded.
  bool write(const char* data, std::size_t size);
  // Releases the handle; false if the system reported an error on closing.
  bool close();

 private:
  friend class SavedContents;
  static constexpr std::intptr_t kNoHandle = -1;
  OutFile(std::intptr_t handle, bool regular) : handle_(handle), regular_(regular) {}

  std::intptr_t handle_ = kNoHandle;
  bool regular_ = false;       // a regular (disk) file, which can be cut back
  std::uint64_t written_ = 0;  // its length after the last write that succeeded
};

// The contents that a table opened by OutFile::openExclusive had, kept aside
// in an unnamed temporary file (never in memory, so any size is fine) while
// the tables are emptied, to be written back if the other cannot be emptied.
// The temporary file goes when this object does.
class SavedContents {
 public:
  SavedContents() = default;
  SavedContents(const SavedContents&) = delete;
  SavedContents& operator=(const SavedContents&) = delete;
  ~SavedContents();

  // Copies what file (opened as name) holds now; nothing to keep for an empty
  // file or a device. False if it could not be kept.
  bool keep(const OutFile& file, std::string_view name);
  // Writes the kept bytes back into file, emptied meanwhile; false if that failed.
  bool restore(OutFile& file);

 private:
  std::intptr_t scratch_ = -1;  // the temporary file, when something is kept
  std::uint64_t size_ = 0;
};

// The process's standard output and error stream, which the program reports
// to. Whether each is an interactive console is found once, when the Console
// is made; callers print text and never learn how it is shown. Write
// failures are ignored: a closed console must not stop a conversion.
class Console {
 public:
  // The process's own standard output and error stream.
  Console();
  // Both streams into memory instead: the program run in-process.
  Console(std::string& out, std::string& err);

  // Text and then the entry's name on standard output, with no line end yet,
  // in one write: on an interactive console that shows every name (Windows)
  // the name itself, everywhere else the entry's text.
  void printWithName(std::string_view text, const DirectoryEntry& entry);
  // Text and the line end on standard output, in one write.
  void printLine(std::string_view text);
  // A message and the line end on the error stream, in one write.
  void printError(std::string_view message);

 private:
  struct Stream {
    std::intptr_t handle = -1;  // -1: the process has no such stream
    bool console = false;       // an interactive console, written as UTF-16 text
    std::string* memory = nullptr;
  };
  // The system's part: its standard streams, and one write to one of them;
  // entry is given only for an interactive console.
  static Stream standardStream(bool error);
  static void writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void print(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void printEnded(const Stream& stream, std::string_view text);

  Stream out_;
  Stream err_;
};

// A regular file opened read-only in binary mode. Move-only; closed on destruction.
class InFile {
 public:
  InFile() = default;
  InFile(InFile&& other) noexcept;
  InFile& operator=(InFile&& other) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  // Opens path for reading as any reader does, shared with every other
  // program (which may read, write, rename or delete it meanwhile) and
  // waiting, as they do, for a lease or oplock holder to let go. Anything
  // that is not a regular file (a directory, a device, a pipe) is refused
  // without blocking.
  static InFile open(const NativeString& path);

  bool isOpen() const { return handle_ != kNoHandle; }
  // Reads up to size bytes and returns how many arrived; fewer only at the end
  // of the file or on a read error, which failed() then tells.
  std::size_t read(void* data, std::size_t size);
  bool failed() const { return failed_; }
  void close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit InFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
  bool failed_ = false;
};

// The directory dirPath (which ends in kSeparator) as listDirectory and
// InFile::open take it, so that the name of any of its entries appended to it
// reaches that entry: dirPath itself on POSIX; on Windows its absolute form
// behind the \\?\ prefix, free of the classic length limit and of the
// classic rules that would turn a name such as con.adb into a device.
NativeString reachablePath(const NativeString& dirPath);

// Appends the entries of the directory dirPath (which ends in kSeparator)
// whose names keep accepts to entries, names without any directory part;
// the others are passed over and cost nothing. False if dirPath does not name
// a directory that can be listed.
bool listDirectory(const NativeString& dirPath, bool (*keep)(NativeStringView name),
                   std::vector<DirectoryEntry>& entries);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
