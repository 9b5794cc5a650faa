// Win32 implementation of the platform interface. Names and paths go to the
// system through the wide (W) calls as UTF-16, so every name that a disk can
// hold is listed and opened as itself; its text in the ANSI code page, made
// once where it is listed, is what the tables and a redirected console get.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/extended_path.h"
#include "platform/platform.h"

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
std::string ansiText(const wchar_t* name) {
  std::string text;
  const int length = ::WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return text;
  text.resize(static_cast<std::size_t>(length));
  ::WideCharToMultiByte(CP_ACP, 0, name, -1, text.data(), length, nullptr, nullptr);
  text.pop_back();  // the terminating zero
  return text;
}

}  // namespace

bool startUp() { return true; }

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

OutFile OutFile::openExclusive(std::string_view name) {
  // Other programs may read the table while it is written, none may write it.
  // Read access lets its earlier contents be kept aside (SavedContents).
  const HANDLE h = ::CreateFileW(wideText(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OutFile();
  return OutFile(fromHandle(h), ::GetFileType(h) == FILE_TYPE_DISK);
}

// A handle that writes into a table is held by some other program too, and
// the share mode of openExclusive has then already refused the table.
bool OutFile::isStandardStream() const { return false; }

namespace {

bool seekTo(HANDLE h, std::uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

bool truncateTo(HANDLE h, std::uint64_t size) { return seekTo(h, size) && ::SetEndOfFile(h) != 0; }

}  // namespace

bool OutFile::truncate() {
  if (!isOpen()) return false;
  if (!regular_) return true;
  // Refused, for one, while another program keeps the file mapped into memory.
  if (!truncateTo(toHandle(handle_), 0)) return false;
  written_ = 0;
  return true;
}

namespace {

bool writeBytes(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// An interactive console takes UTF-16 and shows every name as Windows does;
// bytes written to it would be read in its OEM code page instead.
bool writeConsole(HANDLE h, const std::wstring& text) {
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

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  if (writeBytes(toHandle(handle_), data, size)) {
    written_ += size;
    return true;
  }
  // Part of the line may have reached the file (a full disk): only whole
  // lines stay. The run stops after this write.
  if (regular_) truncateTo(toHandle(handle_), written_);
  return false;
}

bool OutFile::close() {
  if (!isOpen()) return true;
  const HANDLE h = toHandle(handle_);
  handle_ = kNoHandle;
  return ::CloseHandle(h) != 0;
}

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
bool copyContents(HANDLE from, HANDLE to, std::uint64_t size) {
  if (!seekTo(from, 0) || !seekTo(to, 0)) return false;
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  std::uint64_t done = 0;
  while (done < size) {
    const DWORD want = size - done < kCopyChunk ? static_cast<DWORD>(size - done) : kCopyChunk;
    DWORD got = 0;
    if (!::ReadFile(from, buffer.get(), want, &got, nullptr) || got == 0) return false;
    if (!writeBytes(to, buffer.get(), got)) return false;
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

}  // namespace

SavedContents::~SavedContents() {
  if (scratch_ != -1) ::CloseHandle(toHandle(scratch_));
}

bool SavedContents::keep(const OutFile& file, std::string_view) {
  if (!file.isOpen()) return false;
  if (!file.regular_) return true;
  const HANDLE table = toHandle(file.handle_);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(table, &size)) return false;
  if (size.QuadPart == 0) return true;
  wchar_t tempDir[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, tempDir);
  HANDLE scratch = scratchFileIn(length > 0 && length <= MAX_PATH ? std::wstring(tempDir, length) : std::wstring());
  if (scratch == INVALID_HANDLE_VALUE) scratch = scratchFileIn(L".");
  if (scratch == INVALID_HANDLE_VALUE) return false;
  if (!copyContents(table, scratch, static_cast<std::uint64_t>(size.QuadPart))) {
    ::CloseHandle(scratch);
    return false;
  }
  scratch_ = fromHandle(scratch);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool SavedContents::restore(OutFile& file) {
  if (!file.isOpen()) return false;
  if (!file.regular_) return true;
  const HANDLE table = toHandle(file.handle_);
  if (scratch_ != -1 && !copyContents(toHandle(scratch_), table, size_)) return false;
  if (!truncateTo(table, size_)) return false;
  file.written_ = size_;
  return true;
}

void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  const HANDLE h = toHandle(stream.handle);
  if (stream.console) {
    std::wstring wide = wideText(text);
    if (entry != nullptr) wide += entry->name();
    writeConsole(h, wide);
    return;
  }
  writeBytes(h, text.data(), text.size());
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
  if (h == INVALID_HANDLE_VALUE) return InFile();
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return InFile();
  }
  return InFile(fromHandle(h));
}

std::size_t InFile::read(void* data, std::size_t size) {
  if (!isOpen()) return 0;
  auto* out = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t left = size - got;
    const DWORD chunk = left > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::ReadFile(toHandle(handle_), out + got, chunk, &n, nullptr)) {
      failed_ = true;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

void InFile::close() {
  if (!isOpen()) return;
  ::CloseHandle(toHandle(handle_));
  handle_ = kNoHandle;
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

bool listDirectory(const NativeString& dirPath, bool (*keep)(NativeStringView name),
                   std::vector<DirectoryEntry>& entries) {
  WIN32_FIND_DATAW found;
  const std::wstring pattern = dirPath + L"*";
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // The root of an empty volume has no entries at all, not even "." and "..".
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = ::GetFileAttributesW(dirPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  bool ok = true;
  do {
    if (keep(found.cFileName)) entries.emplace_back(found.cFileName, ansiText(found.cFileName));
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  ::FindClose(search);
  return ok;
}

}  // namespace kestrum::platform
