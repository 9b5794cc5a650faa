// Win32 implementation of the platform interface. Names and paths go to the
// system through the wide (W) calls as UTF-16, so every name that a disk can
// hold is listed and opened as itself; its text in the ANSI code page, made
// once where it is listed, is what the tables and a redirected console get.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/extended_path.h"
#include "platform/platform.h"
#include "platform/system_calls.h"

#ifdef __MINGW32__
// The MinGW start-up code must not expand wildcards in the arguments (it
// still splits the narrow command line, which is not used).
extern "C" {
int _dowildcard = 0;
}
#endif

namespace kestrum::platform {

const wchar_t kSeparator = L'\\';

namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Chunks of at most this many bytes or characters per call, whose counts are DWORDs.
constexpr std::size_t kMaxChunk = 0x40000000u;

// Bytes of the ANSI code page as UTF-16.
std::wstring wideText(std::string_view text) {
  std::wstring wide;
  if (text.empty()) return wide;
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return wide;
  wide.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// A name as the ANSI calls would hand it back: best fit where the code page
// has one, '?' for the rest.
std::string ansiText(std::wstring_view name) {
  std::string text;
  if (name.empty()) return text;
  const int size = static_cast<int>(name.size());
  const int length = ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return text;
  text.resize(static_cast<std::size_t>(length));
  ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

Failure lastFailure() { return Failure::system(static_cast<int>(::GetLastError())); }

// Why a call failed, from its error code. Memory that ran out is no reason of
// the file's: it ends the run as every other lack of memory does.
Failure failureOf(DWORD code) {
  if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
  return Failure::system(static_cast<int>(code));
}
Failure lastFailureOf() { return failureOf(::GetLastError()); }

std::uint64_t joined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }
ListingKey keyOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& lastWrite) {
  return ListingKey{joined(sizeHigh, sizeLow), joined(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime), true};
}

// The status Windows gives a program that Ctrl+C ends (STATUS_CONTROL_C_EXIT).
constexpr UINT kStoppedByControlC = 0xC000013Au;

// Set by the run once it is at a line's end after a stop request.
HANDLE stopReached = nullptr;

// Runs on a thread of its own that the system makes for the request. It is
// this thread that ends the process, once the run is at a line's end: the
// system allows a few seconds for that (a closing window ends the process as
// soon as the handler returns), and the run's thread never ends a process
// whose request thread is still being set up.
BOOL WINAPI noteStopRequest(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      stop_flag::requested.store(static_cast<int>(event) + 1, std::memory_order_relaxed);
      ::WaitForSingleObject(stopReached, INFINITE);
      ::ExitProcess(kStoppedByControlC);
    default:
      return FALSE;
  }
}

}  // namespace

bool sys::writeAll(std::intptr_t handle, const char* data, std::size_t size, Failure& failure) {
  while (size > 0) {
    const DWORD chunk = size > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(toHandle(handle), data, chunk, &written, nullptr)) {
      failure = lastFailure();
      return false;
    }
    if (written == 0) {
      failure = Failure::system(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool sys::readSome(std::intptr_t handle, void* data, std::size_t size, std::size_t& got, Failure& failure) {
  const DWORD chunk = size > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::ReadFile(toHandle(handle), data, chunk, &n, nullptr)) {
    failure = lastFailure();
    return false;
  }
  got = n;
  return true;
}

bool sys::setLength(std::intptr_t handle, std::uint64_t size, Failure& failure) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // Refused, for one, while another program keeps the file mapped into memory.
  if (::SetFilePointerEx(toHandle(handle), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(toHandle(handle))) return true;
  failure = lastFailure();
  return false;
}

bool sys::closeHandle(std::intptr_t handle, Failure& failure) {
  if (::CloseHandle(toHandle(handle))) return true;
  failure = lastFailure();
  return false;
}

bool startUp() { return true; }

std::atomic<int> stop_flag::requested{0};

void catchStopRequests() {
  stopReached = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopReached != nullptr) ::SetConsoleCtrlHandler(noteStopRequest, TRUE);
}

void endAsRequested() {
  ::SetEvent(stopReached);
  // The request's thread ends the process; should it be gone, this one does.
  ::Sleep(5000);
  ::ExitProcess(kStoppedByControlC);
}

std::vector<NativeString> commandLine(int argc, char** argv) {
  std::vector<NativeString> args;
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    args.assign(wide, wide + count);
    ::LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.push_back(wideText(argv[i]));
  return args;
}

NativeString nativeText(std::string_view text) { return wideText(text); }

NativeString workingDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return NativeString();
  std::wstring path(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return NativeString();
  path.resize(length);
  return path;
}

NativeString systemMessage(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) message = L"error " + std::to_wstring(code);
  return message;
}

FileId fileIdOf(const NativeString& path) {
  // No access is asked for: the file's identity needs none, and no share
  // mode of another program refuses it.
  const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileId{};
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return known ? idOf(info) : FileId{};
}

OutFile OutFile::openExclusive(std::string_view name) {
  // Other programs may read the table while it is written, none may write it.
  // Read access lets its earlier contents be kept aside (emptyBoth).
  const std::wstring path = wideText(name);
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OutFile(lastFailureOf());
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) {
    return OutFile(fromHandle(h), false, FileId{}, ListingKey{}, false);
  }
  // Another name reaches this file if it has more links than this one, or
  // if this name is a link (a symbolic link, a junction) to it.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool otherNames = info.nNumberOfLinks > 1 ||
                          (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  return OutFile(fromHandle(h), true, idOf(info), keyOf(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime),
                 otherNames);
}

namespace {

// True if the standard handle h writes into the disk file whose identity
// is id and whose size and last write time are key. GetFileInformationByHandle
// tells; where it refuses (Wine's handles for the descriptors a POSIX shell
// passed on), the 128-bit file id stands in for the index, and since those
// handles tell no volume, the size and last write time for the volume.
bool writesInto(HANDLE h, const FileId& id, const ListingKey& key) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h, &info)) return idOf(info).isSameAs(id);
  FILE_ID_INFO fileId;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(h, FileIdInfo, &fileId, sizeof fileId) ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  std::uint64_t low;
  std::uint64_t high;
  static_assert(sizeof fileId.FileId.Identifier == 16, "a 128-bit file id");
  std::memcpy(&low, fileId.FileId.Identifier, 8);
  std::memcpy(&high, fileId.FileId.Identifier + 8, 8);
  if (high != 0 || low != id.index) return false;
  if (fileId.VolumeSerialNumber != 0) return fileId.VolumeSerialNumber == id.volume;
  const ListingKey shown{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                         static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart), true};
  return shown.mayBeSameAs(key);
}

}  // namespace

// A handle that another program holds on a table has kept openExclusive
// from opening it, by its share mode; a standard handle that no share mode
// guards (Wine's, started from a POSIX shell, say) is told by its identity.
bool OutFile::isStandardStream() const {
  if (!isOpen() || !id_.known) return false;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (writesInto(::GetStdHandle(which), id_, key_)) return true;
  }
  return false;
}

namespace {

// An interactive console takes UTF-16 and shows every name as Windows does;
// bytes written to it would be read in its OEM code page instead.
bool writeConsole(HANDLE h, std::wstring_view text) {
  const wchar_t* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const DWORD chunk = size > 0x4000u ? 0x4000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteConsoleW(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  const HANDLE h = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return stream;
  DWORD mode = 0;
  stream.handle = fromHandle(h);
  stream.console = ::GetConsoleMode(h, &mode) != 0;
  return stream;
}

namespace {

constexpr DWORD kCopyChunk = 64 * 1024;

// Copies size bytes from the start of from to the start of to.
bool copyContents(HANDLE from, HANDLE to, std::uint64_t size, Failure& failure) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN) || !::SetFilePointerEx(to, start, nullptr, FILE_BEGIN)) {
    failure = lastFailure();
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  std::uint64_t done = 0;
  while (done < size) {
    const DWORD want = size - done < kCopyChunk ? static_cast<DWORD>(size - done) : kCopyChunk;
    DWORD got = 0;
    if (!::ReadFile(from, buffer.get(), want, &got, nullptr) || got == 0) {
      failure = got == 0 ? Failure::system(ERROR_HANDLE_EOF) : lastFailure();
      return false;
    }
    if (!sys::writeAll(fromHandle(to), buffer.get(), got, failure)) return false;
    done += got;
  }
  return true;
}

// A temporary file in dir that the system deletes when its handle closes,
// however the process ends.
HANDLE scratchFileIn(const std::wstring& dir) {
  wchar_t name[MAX_PATH + 1];
  if (dir.empty() || dir.size() > MAX_PATH - 14 || ::GetTempFileNameW(dir.c_str(), L"kst", 0, name) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) ::DeleteFileW(name);
  return h;
}

// The bytes a table holds now, kept in a temporary file until the object goes.
class KeptBytes {
 public:
  KeptBytes() = default;
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;
  ~KeptBytes() {
    if (scratch_ != INVALID_HANDLE_VALUE) ::CloseHandle(scratch_);
  }

  // Nothing to keep for an empty file. The bytes go to the temporary folder,
  // or where that has no room (or none at all) to the tables' own folder,
  // the working directory; only the latter's failure is the run's.
  bool keep(HANDLE table, Failure& failure) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(table, &size)) {
      failure = lastFailure();
      return false;
    }
    if (size.QuadPart == 0) return true;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    wchar_t tempDir[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, tempDir);
    if (length > 0 && length <= MAX_PATH && keepIn(std::wstring(tempDir, length), table, failure)) return true;
    return keepIn(L".", table, failure);
  }

  // Writes the kept bytes into table, emptied meanwhile.
  bool restore(HANDLE table, Failure& failure) {
    if (scratch_ != INVALID_HANDLE_VALUE && !copyContents(scratch_, table, size_, failure)) return false;
    return sys::setLength(fromHandle(table), size_, failure);
  }

 private:
  bool keepIn(const std::wstring& dir, HANDLE table, Failure& failure) {
    if (scratch_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(scratch_, INVALID_HANDLE_VALUE));
    scratch_ = scratchFileIn(dir);
    if (scratch_ == INVALID_HANDLE_VALUE) {
      failure = lastFailure();
      return false;
    }
    if (copyContents(table, scratch_, size_, failure)) return true;
    ::CloseHandle(std::exchange(scratch_, INVALID_HANDLE_VALUE));
    return false;
  }

  HANDLE scratch_ = INVALID_HANDLE_VALUE;
  std::uint64_t size_ = 0;
};

}  // namespace

Emptying emptyBoth(OutFile& first, OutFile& second) {
  // A table that a viewer keeps mapped into memory cannot be shortened, and
  // which one a viewer has is known only by trying. The first one's bytes are
  // kept aside before it is emptied, to be written back should the second
  // refuse; its handle already reads it, so no name is needed.
  Emptying result;
  KeptBytes earlier;
  if (first.regular_ && !earlier.keep(toHandle(first.handle_), result.failure)) {
    result.failedTable = 0;
    return result;
  }
  if (!first.cutTo(0)) {
    result.failedTable = 0;
    result.failure = first.failure();
    return result;
  }
  if (!second.cutTo(0)) {
    result.failedTable = 1;
    result.failure = second.failure();
    Failure ignored;
    if (first.regular_ && !earlier.restore(toHandle(first.handle_), ignored)) {
      // Whatever part came back is no table: it is left empty.
      first.cutTo(0);
      result.otherKept = false;
    } else {
      first.written_ = 0;
    }
    return result;
  }
  result.emptied = true;
  return result;
}

void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  const HANDLE h = toHandle(stream.handle);
  if (stream.console) {
    // A short line is made wide on the stack, so that a message still
    // reaches the console when memory has run out.
    constexpr std::size_t kShort = 512;
    if (entry == nullptr && text.size() <= kShort) {
      wchar_t wide[kShort];
      const int length = text.empty() ? 0
                                      : ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                              wide, static_cast<int>(kShort));
      writeConsole(h, std::wstring_view(wide, length > 0 ? static_cast<std::size_t>(length) : 0));
      return;
    }
    std::wstring wide = wideText(text);
    if (entry != nullptr) wide += shownSafely(entry->name(), false);
    writeConsole(h, wide);
    return;
  }
  Failure ignored;
  sys::writeAll(stream.handle, text.data(), text.size(), ignored);
}

void Console::writeNative(const Stream& stream, NativeStringView text) {
  if (stream.memory != nullptr) {
    stream.memory->append(ansiText(text));
    return;
  }
  if (stream.console) {
    writeConsole(toHandle(stream.handle), text);
    return;
  }
  const std::string bytes = ansiText(text);
  Failure ignored;
  sys::writeAll(stream.handle, bytes.data(), bytes.size(), ignored);
}

InFile InFile::open(const NativeString& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; devices
  // (pipes, and CON or NUL reached by a classic path) open but are not disk
  // files and are refused. Shared for everything, so that converting a
  // folder never keeps another program from writing, renaming or deleting a
  // file in it.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return InFile(lastFailureOf());
  // Only disk files tell their volume and index; this one call both refuses
  // anything else and says which file was opened.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    ::CloseHandle(h);
    return InFile(Failure::of(Failure::Kind::kNotAFile));
  }
  return InFile(fromHandle(h), idOf(info), joined(info.nFileSizeHigh, info.nFileSizeLow));
}

NativeString reachablePath(const NativeString& dirPath) {
  if (hasNamespacePrefix(dirPath)) return dirPath;
  // The classic rules apply to the directory exactly as before (relative
  // paths, "..", forward slashes, a bare drive); only the names appended
  // later are kept from them.
  const DWORD size = ::GetFullPathNameW(dirPath.c_str(), 0, nullptr, nullptr);
  if (size == 0) return dirPath;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(dirPath.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return dirPath;
  full.resize(length);
  return extendedPath(full);
}

namespace {

DirectoryEntry::Kind kindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DirectoryEntry::Kind::kMayBeLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DirectoryEntry::Kind::kDirectory;
  return DirectoryEntry::Kind::kFile;
}

}  // namespace

Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), open_(std::exchange(other.open_, false)), failure_(other.failure_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  path_ = std::move(other.path_);
  open_ = std::exchange(other.open_, false);
  failure_ = other.failure_;
  return *this;
}

Directory::~Directory() = default;

// Windows keeps no directory open: every name is reached through the
// absolute path, which the listing tells to be a directory or not.
Directory Directory::open(const NativeString& dirPath) {
  Directory directory;
  directory.path_ = reachablePath(dirPath);
  directory.open_ = true;
  return directory;
}

bool Directory::list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries,
                     Failure& failure) const {
  WIN32_FIND_DATAW found;
  const std::wstring pattern = path_ + L"*";
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    failure = failureOf(error);
    // The root of an empty volume has no entries at all, not even "." and "..".
    if (error != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = ::GetFileAttributesW(path_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { ::FindClose(search); }
  } closer{search};
  do {
    if (keep(found.cFileName)) {
      entries.emplace_back(found.cFileName, ansiText(found.cFileName), kindOf(found.dwFileAttributes),
                           keyOf(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime));
    }
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  if (error == ERROR_NO_MORE_FILES) return true;
  failure = failureOf(error);
  return false;
}

FileId Directory::idOf(const NativeString& name) const { return fileIdOf(path_ + name); }

InFile InFile::open(const Directory& directory, const NativeString& name) { return open(directory.path_ + name); }

}  // namespace kestrum::platform
