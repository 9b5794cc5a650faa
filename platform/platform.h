// The only interface to the operating system. Everything above this header is
// plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Line end of text output on this system (tables and console alike).
extern const std::string_view kNewline;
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
// console are written with (the same bytes on POSIX).
struct DirectoryEntry {
  NativeString name;
  std::string text;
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
  // only. isOpen() is false if it cannot be opened or another writer has it.
  static OutFile openExclusive(std::string_view name);

  bool isOpen() const { return handle_ != kNoHandle; }
  // Empties a file opened by openExclusive (a device has nothing to empty).
  bool truncate();
  // Writes all bytes; false if the system did not take them all.
  bool write(const char* data, std::size_t size);
  // Releases the handle; false if the system reported an error on closing.
  bool close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit OutFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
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
  // The system's part: its standard streams, and one write to one of them.
  static Stream standardStream(bool error);
  static void writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void print(const Stream& stream, std::string_view text, const DirectoryEntry* entry);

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

  // Opens path for reading. Anything that is not a regular file (a directory,
  // a device, a pipe) is refused without blocking.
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

// Appends every entry of the directory dirPath (which ends in kSeparator) to
// entries, names without any directory part. False if dirPath does not name a
// directory that can be listed.
bool listDirectory(const NativeString& dirPath, std::vector<DirectoryEntry>& entries);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
