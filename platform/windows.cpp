// Win32 implementation of the platform interface. Only the ANSI (A) forms of
// the file calls are used, so names stay bytes of the system code page from
// the command line to the tables.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

#ifdef __MINGW32__
// Arguments reach the program as typed: the MinGW start-up code must not
// expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace kestrum::platform {

const std::string_view kNewline = "\r\n";
const char kSeparator = '\\';

namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }


}  // namespace

bool startUp() { return true; }

OutFile OutFile::create(const std::string& name) {
  const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? OutFile() : OutFile(fromHandle(h), true);
}

OutFile OutFile::standardOutput() {
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return h == nullptr || h == INVALID_HANDLE_VALUE ? OutFile() : OutFile(fromHandle(h), false);
}

OutFile OutFile::standardError() {
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  return h == nullptr || h == INVALID_HANDLE_VALUE ? OutFile() : OutFile(fromHandle(h), false);
}

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(toHandle(handle_), data, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool OutFile::close() {
  if (!isOpen()) return true;
  const HANDLE h = toHandle(handle_);
  const bool owned = owned_;
  handle_ = kNoHandle;
  owned_ = false;
  return !owned || ::CloseHandle(h) != 0;
}

InFile InFile::open(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; devices
  // (CON, NUL, pipes) open but are not disk files and are refused.
  const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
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

bool listDirectory(const std::string& dirPath, std::vector<std::string>& names) {
  WIN32_FIND_DATAA found;
  const std::string pattern = dirPath + "*";
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // The root of an empty volume has no entries at all, not even "." and "..".
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = ::GetFileAttributesA(dirPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  bool ok = true;
  do {
    names.emplace_back(found.cFileName);
  } while (::FindNextFileA(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  ::FindClose(search);
  return ok;
}

}  // namespace kestrum::platform
