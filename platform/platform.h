// The only interface to the operating system. Everything above this header is
// plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <atomic>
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

// A request to stop that a program can see: SIGINT, SIGTERM or SIGHUP on
// POSIX (each one the process did not start with ignored), Ctrl+C,
// Ctrl+Break or a closing console window on Windows. From catchStopRequests
// on, such a request only sets a flag, which the work looks at between
// lines; a blocking write that a request interrupts goes on.
void catchStopRequests();
namespace stop_flag {
extern std::atomic<int> requested;  // what asked, 0 for nothing
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
}  // namespace stop_flag
inline bool stopRequested() { return stop_flag::requested.load(std::memory_order_relaxed) != 0; }
// Ends the process as the request would have ended it by default (the
// signal raised again at its default disposition; on Windows the status of
// a program stopped by Ctrl+C), so that a shell or a job runner sees that it
// was interrupted.
[[noreturn]] void endAsRequested();

// The process's arguments, the program name first, as the system holds them.
// argc and argv are main's; Windows reads its wide command line instead.
std::vector<NativeString> commandLine(int argc, char** argv);

// The current working directory, where the tables are written; empty if
// the system cannot tell.
NativeString workingDirectory();

// Text of the system's single-byte character set in native characters.
NativeString nativeText(std::string_view text);

// Why a call of this interface failed: the system's own error code where it
// gave one, or one of the few cases that the system has no code for. Carried
// up to the entry, which tells a person; nothing asks the system twice.
struct Failure {
  enum class Kind : std::uint8_t {
    kNone,
    kSystem,     // code holds errno, or GetLastError() on Windows
    kHeld,       // another program holds the file for writing
    kNoReader,   // a FIFO that no program reads
    kSocket,     // a socket
    kNotAFile,   // not a regular file: a FIFO, a device
    kDirectory,  // a directory
  };
  Kind kind = Kind::kNone;
  int code = 0;

  static Failure system(int code) { return Failure{Kind::kSystem, code}; }
  static Failure of(Kind kind) { return Failure{kind, 0}; }
  bool failed() const { return kind != Kind::kNone; }
};

// The system's own text for the error code of a failure of kind kSystem
// (strerror, or FormatMessageW on Windows), in native characters.
NativeString systemMessage(int code);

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
FileId fileIdOf(const NativeString& path);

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

struct Emptying;
class Directory;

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

  // Opens name for writing as a shell's redirection opens it, creating it if
  // need be, but without emptying it, and holds it against every other
  // writer until it is closed: on POSIX with an advisory lock taken without
  // waiting, on Windows by sharing it for reading only. A lease or oplock
  // that a file server holds on it is waited for, as any program waits; a
  // FIFO or a device never is (a FIFO that no one reads cannot be opened).
  // isOpen() is false if it cannot be opened or another writer has it.
  static OutFile openExclusive(std::string_view name);

  bool isOpen() const { return handle_ != kNoHandle; }
  // Why the open, or the last write or close, failed.
  const Failure& failure() const { return failure_; }
  // The file itself, for a regular (disk) file; unknown for a device or FIFO.
  const FileId& id() const { return id_; }
  // What a listing of a directory that holds this file shows of it.
  const ListingKey& key() const { return key_; }
  // True if a name other than the one it was opened by may reach this
  // regular file: it has more than one (hard) link, or that name is a link.
  bool mayHaveOtherNames() const { return otherNames_; }
  // True if standard output or the error stream writes into this same file
  // (a terminal or another character device aside). On Windows the share
  // mode of openExclusive already keeps such a file from opening.
  bool isStandardStream() const;
  // Writes all bytes; false if the system did not take them all. A write
  // that fails part-way is taken back whole: a regular file is cut back to
  // where it ended after the last write that succeeded.
  bool write(const char* data, std::size_t size);
  // Releases the handle; false if the system reported an error on closing.
  bool close();

 private:
  friend Emptying emptyBoth(OutFile& first, OutFile& second);
  static constexpr std::intptr_t kNoHandle = -1;
  explicit OutFile(const Failure& failure) : failure_(failure) {}
  OutFile(std::intptr_t handle, bool regular, const FileId& id, const ListingKey& key, bool otherNames)
      : handle_(handle), regular_(regular), otherNames_(otherNames), id_(id), key_(key) {}
  // Cuts a regular file back to size bytes; a device or FIFO has nothing to cut.
  bool cutTo(std::uint64_t size);

  std::intptr_t handle_ = kNoHandle;
  bool regular_ = false;       // a regular (disk) file, which can be cut back
  bool otherNames_ = false;
  std::uint64_t written_ = 0;  // its length after the last write that succeeded
  FileId id_;
  ListingKey key_;
  Failure failure_;
};

// How emptying the two tables went.
struct Emptying {
  bool emptied = false;   // both are empty
  int failedTable = -1;   // else the one that could not be emptied: 0 the first, 1 the second
  Failure failure;        // and why
  bool otherKept = true;  // false if the other one had been emptied and its
                          // earlier bytes could not be written back: it is empty
};

// Empties both tables, opened by OutFile::openExclusive, all or nothing: if
// either cannot be emptied, both keep their earlier bytes. On POSIX that is
// two truncations of files the run holds open for writing, which need no
// room. On Windows, where a file that a viewer keeps mapped into memory
// cannot be shortened, the first one's bytes are kept aside in a temporary
// file first, to be written back if the second cannot be emptied.
Emptying emptyBoth(OutFile& first, OutFile& second);

// The process's standard output and error stream, which the program reports
// to. Whether each is an interactive console is found once, when the Console
// is made; callers print text and never learn how it is shown. Write
// failures are ignored: a closed console must not stop a conversion.
//
// On an interactive console, lines never run into each other: what goes to
// the error stream while a line of standard output is still open (when both
// are the one console) is shown once that line is ended.
class Console {
 public:
  // The process's own standard output and error stream.
  Console();
  // Both streams into memory instead: the program run in-process, as if both
  // were (interactive) or were not an interactive console.
  Console(std::string& out, std::string& err, bool interactive = false);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Text and then the entry's name on standard output, with no line end yet,
  // in one write: on an interactive console that shows every name (Windows)
  // the name itself, everywhere else the entry's text. An interactive
  // console gets the name as shownSafely makes it; any other stream its bytes.
  void printWithName(std::string_view text, const DirectoryEntry& entry);
  // Text and the line end on standard output, in one write.
  void printLine(std::string_view text);
  // A message and the line end on the error stream, in one write.
  void printError(std::string_view message);
  // A line for a person: on the error stream when that is an interactive
  // console, and nowhere else, so scripts and logs never see it. It is
  // shown as shownSafely makes it, names and all.
  void printNote(NativeStringView text);
  // True if printNote shows anything: a caller builds no note otherwise.
  bool showsNotes() const { return err_.console; }
  // Ends an open line of standard output where a person sees it (an
  // interactive console) and adds nothing to it anywhere else: a run that
  // was interrupted leaves a file or pipe as the interruption found it.
  void breakOpenLine();

 private:
  struct Stream {
    std::intptr_t handle = -1;  // -1: the process has no such stream
    bool console = false;       // an interactive console (on Windows written as UTF-16 text)
    bool utf8 = false;          // a terminal that reads UTF-8 (POSIX)
    std::string* memory = nullptr;
  };
  // The system's part: its standard streams, and one write to one of them;
  // entry is given only for an interactive console.
  static Stream standardStream(bool error);
  static void writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void writeNative(const Stream& stream, NativeStringView text);
  static void print(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void printEnded(const Stream& stream, std::string_view text);
  // Shows what waited for the open line of standard output to end.
  void flushDeferred();

  Stream out_;
  Stream err_;
  bool outLineOpen_ = false;
  NativeString deferred_;
};

// text as an interactive console may show it without being driven by it:
// each control character (C0, DEL, and C1: bytes 0x80 to 0x9F, or on a
// terminal that reads UTF-8 and in UTF-16 the code points U+0080 to U+009F)
// becomes a visible escape, \r, \n, \t, \x1b or \u009b; the rest is kept.
std::string shownSafely(std::string_view text, bool utf8);
std::wstring shownSafely(std::wstring_view text, bool utf8);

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
  // The same for the entry named name of directory.
  static InFile open(const Directory& directory, const NativeString& name);

  bool isOpen() const { return handle_ != kNoHandle; }
  // Why the open or the last read failed.
  const Failure& failure() const { return failure_; }
  // The file that was opened.
  const FileId& id() const { return id_; }
  // Reads up to size bytes and returns how many arrived. Fewer arrive at the
  // end of the file or on a read error (atEnd() then tells, and failed()
  // which), and once the file has given as many bytes as it held when it
  // was opened: it is asked for more only when the caller asks again, so a
  // file that grew meanwhile is read on, and one that did not costs no read
  // that could only say so.
  std::size_t read(void* data, std::size_t size);
  bool atEnd() const { return ended_; }
  bool failed() const { return isOpen() && failure_.failed(); }
  void close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit InFile(const Failure& failure) : failure_(failure) {}
  InFile(std::intptr_t handle, const FileId& id, std::uint64_t size) : handle_(handle), size_(size), id_(id) {}

  std::intptr_t handle_ = kNoHandle;
  std::uint64_t size_ = 0;       // its size when it was opened
  std::uint64_t delivered_ = 0;  // bytes read so far
  bool ended_ = false;           // a read found the end, or failed
  FileId id_;
  Failure failure_;
};

// The directory dirPath (which ends in kSeparator) as a path to which the
// name of any of its entries can be appended to reach that entry: dirPath
// itself on POSIX; on Windows its absolute form behind the \\?\ prefix, free
// of the classic length limit and of the classic rules that would turn a
// name such as con.adb into a device.
NativeString reachablePath(const NativeString& dirPath);

// A directory held open for a run: its entries are listed, looked up and
// opened relative to the directory itself, which on POSIX stays the one
// listed even if it is renamed meanwhile, and which reaches every entry
// whatever the length of the directory's path. Move-only.
class Directory {
 public:
  Directory() = default;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The directory dirPath (which ends in kSeparator); isOpen() is false,
  // with failure() telling why, if it is no directory that can be read.
  static Directory open(const NativeString& dirPath);
  bool isOpen() const { return open_; }
  const Failure& failure() const { return failure_; }

  // Appends the entries whose names keep accepts to entries, names without
  // any directory part; the others are passed over and cost nothing. False,
  // with failure telling why, if the directory cannot be listed.
  bool list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries, Failure& failure) const;
  // The file that the entry named name leads to (through any links);
  // unknown if it cannot be reached.
  FileId idOf(const NativeString& name) const;

 private:
  friend class InFile;
  std::intptr_t handle_ = -1;  // POSIX: the directory's descriptor
  NativeString path_;          // Windows: reachablePath of the directory
  bool open_ = false;
  Failure failure_;
};

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
