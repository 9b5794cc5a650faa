// The Windows table of calls in a build for the tests: the system's own,
// each made to fail, wait or meet a stop request as KESTRUM_FAIL_CALLS says
// (platform/faults.h), and the C library's blocks counted and failed with
// the allocations.
#include "platform/windows/calls.h"
#include "platform/windows/stop_request.h"

#include <cwchar>
#include <string_view>

#include "platform/faults.h"

namespace kestrum::platform::win {

// Constant-initialized: the system's own calls until the rules are read.
SystemCalls calls = kSystemCalls;

namespace {

int errorNamed(std::string_view name) {
  static const struct {
    const char* name;
    DWORD code;
  } kErrors[] = {
      {"ERROR_DISK_FULL", ERROR_DISK_FULL},
      {"ERROR_HANDLE_DISK_FULL", ERROR_HANDLE_DISK_FULL},
      {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
      {"ERROR_WRITE_FAULT", ERROR_WRITE_FAULT},
      {"ERROR_READ_FAULT", ERROR_READ_FAULT},
      {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
      {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
      {"ERROR_USER_MAPPED_FILE", ERROR_USER_MAPPED_FILE},
      {"ERROR_TOO_MANY_OPEN_FILES", ERROR_TOO_MANY_OPEN_FILES},
      {"ERROR_NO_SYSTEM_RESOURCES", ERROR_NO_SYSTEM_RESOURCES},
      {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
      {"ERROR_OUTOFMEMORY", ERROR_OUTOFMEMORY},
      {"ERROR_NETNAME_DELETED", ERROR_NETNAME_DELETED},
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
      {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
      {"ERROR_DIRECTORY", ERROR_DIRECTORY},
  };
  for (const auto& error : kErrors) {
    if (name == error.name) return static_cast<int>(error.code);
  }
  return -1;
}

// The console event, plus one (CTRL_C_EVENT is 0).
int stopNamed(std::string_view name) {
  if (name == "INT") return CTRL_C_EVENT + 1;
  if (name == "BREAK") return CTRL_BREAK_EVENT + 1;
  return -1;
}

// The last component of a path, as bytes (the rules' names are ASCII; any
// other character shows as '?'), in text; no allocation is made.
std::string_view lastComponent(const wchar_t* path, std::size_t length, char (&text)[MAX_PATH]) {
  if (path == nullptr) return {};
  std::size_t start = length;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  std::size_t size = 0;
  for (std::size_t i = start; i < length && size < sizeof text; ++i) {
    text[size++] = path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
  }
  return std::string_view(text, size);
}

faults::Action onPath(const char* call, const wchar_t* path) {
  bool named = false;
  if (!faults::concerns(call, named)) return {};
  char text[MAX_PATH];
  return faults::actionFor(call, named ? lastComponent(path, path == nullptr ? 0 : std::wcslen(path), text)
                                       : std::string_view());
}

// The handle's file by the name it has now, asked of the system itself.
faults::Action onHandle(const char* call, HANDLE handle) {
  bool named = false;
  if (!faults::concerns(call, named)) return {};
  if (!named) return faults::actionFor(call, {});
  wchar_t path[1024];
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
  char text[MAX_PATH];
  return faults::actionFor(call,
                           length == 0 || length >= 1024 ? std::string_view() : lastComponent(path, length, text));
}

DWORD WINAPI requestStop(void* event) {
  noteStopRequest(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event)));
  return 0;
}

// What the rules do to this call, done before it: a stop requested as the
// console requests one (on a thread of its own, which the system would
// make), a wait. True if it is then to fail, its error set.
bool before(const faults::Action& action) {
  if (action.signal != 0) {
    const auto event = static_cast<std::uintptr_t>(action.signal - 1);
    if (const HANDLE thread = ::CreateThread(nullptr, 0, requestStop, reinterpret_cast<void*>(event), 0, nullptr)) {
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
  }
  if (action.waitMs > 0) ::Sleep(action.waitMs);
  if (!action.fails) return false;
  ::SetLastError(static_cast<DWORD>(action.error));
  return true;
}

DWORD halved(const faults::Action& action, DWORD size) { return action.half && size > 1 ? size / 2 : size; }

namespace faulty {
HANDLE WINAPI CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
  return before(onPath("CreateFileW", a)) ? INVALID_HANDLE_VALUE : kSystemCalls.CreateFileW(a, b, c, d, e, f, g);
}
BOOL WINAPI ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  const faults::Action action = onHandle("ReadFile", a);
  return before(action) ? FALSE : kSystemCalls.ReadFile(a, b, halved(action, c), d, e);
}
BOOL WINAPI WriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  const faults::Action action = onHandle("WriteFile", a);
  return before(action) ? FALSE : kSystemCalls.WriteFile(a, b, halved(action, c), d, e);
}
BOOL WINAPI SetFilePointerEx(HANDLE a, LARGE_INTEGER b, PLARGE_INTEGER c, DWORD d) {
  return before(onHandle("SetFilePointerEx", a)) ? FALSE : kSystemCalls.SetFilePointerEx(a, b, c, d);
}
BOOL WINAPI SetEndOfFile(HANDLE a) {
  return before(onHandle("SetEndOfFile", a)) ? FALSE : kSystemCalls.SetEndOfFile(a);
}
BOOL WINAPI GetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b) {
  const faults::Action action = onHandle("GetFileInformationByHandle", a);
  if (before(action)) return FALSE;
  const BOOL result = kSystemCalls.GetFileInformationByHandle(a, b);
  if (result && action.noSize) b->nFileSizeHigh = b->nFileSizeLow = 0;
  return result;
}
BOOL WINAPI GetFileInformationByHandleEx(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d) {
  return before(onHandle("GetFileInformationByHandleEx", a)) ? FALSE
                                                              : kSystemCalls.GetFileInformationByHandleEx(a, b, c, d);
}
DWORD WINAPI GetFileType(HANDLE a) {
  return before(onHandle("GetFileType", a)) ? FILE_TYPE_UNKNOWN : kSystemCalls.GetFileType(a);
}
BOOL WINAPI GetFileSizeEx(HANDLE a, PLARGE_INTEGER b) {
  return before(onHandle("GetFileSizeEx", a)) ? FALSE : kSystemCalls.GetFileSizeEx(a, b);
}
DWORD WINAPI GetFileAttributesW(LPCWSTR a) {
  return before(onPath("GetFileAttributesW", a)) ? INVALID_FILE_ATTRIBUTES : kSystemCalls.GetFileAttributesW(a);
}
HANDLE WINAPI FindFirstFileExW(LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d, LPVOID e, DWORD f) {
  return before(onPath("FindFirstFileExW", a)) ? INVALID_HANDLE_VALUE : kSystemCalls.FindFirstFileExW(a, b, c, d, e, f);
}
BOOL WINAPI FindNextFileW(HANDLE a, LPWIN32_FIND_DATAW b) {
  return before(onHandle("FindNextFileW", nullptr)) ? FALSE : kSystemCalls.FindNextFileW(a, b);
}
BOOL WINAPI FindClose(HANDLE a) { return kSystemCalls.FindClose(a); }
BOOL WINAPI CloseHandle(HANDLE a) {
  const faults::Action action = onHandle("CloseHandle", a);
  if (!before(action)) return kSystemCalls.CloseHandle(a);
  kSystemCalls.CloseHandle(a);
  ::SetLastError(static_cast<DWORD>(action.error));
  return FALSE;
}
DWORD WINAPI GetFullPathNameW(LPCWSTR a, DWORD b, LPWSTR c, LPWSTR* d) {
  return before(onPath("GetFullPathNameW", a)) ? 0 : kSystemCalls.GetFullPathNameW(a, b, c, d);
}
DWORD WINAPI GetTempPathW(DWORD a, LPWSTR b) {
  return before(onPath("GetTempPathW", nullptr)) ? 0 : kSystemCalls.GetTempPathW(a, b);
}
UINT WINAPI GetTempFileNameW(LPCWSTR a, LPCWSTR b, UINT c, LPWSTR d) {
  return before(onPath("GetTempFileNameW", a)) ? 0 : kSystemCalls.GetTempFileNameW(a, b, c, d);
}
BOOL WINAPI DeleteFileW(LPCWSTR a) { return before(onPath("DeleteFileW", a)) ? FALSE : kSystemCalls.DeleteFileW(a); }
HANDLE WINAPI GetStdHandle(DWORD a) { return kSystemCalls.GetStdHandle(a); }
BOOL WINAPI GetConsoleMode(HANDLE a, LPDWORD b) { return kSystemCalls.GetConsoleMode(a, b); }
BOOL WINAPI WriteConsoleW(HANDLE a, const VOID* b, DWORD c, LPDWORD d, LPVOID e) {
  const faults::Action action = onHandle("WriteConsoleW", nullptr);
  return before(action) ? FALSE : kSystemCalls.WriteConsoleW(a, b, halved(action, c), d, e);
}
void* malloc(std::size_t size) { return faults::allocationFails() ? nullptr : kSystemCalls.malloc(size); }
}  // namespace faulty

// Fills the table once, before main: the C library's blocks are always
// counted; the calls are made faulty only where a rule asks for any.
const bool installed = [] {
  calls.malloc = faulty::malloc;
  if (!faults::readRules(kCallNames, sizeof kCallNames / sizeof kCallNames[0], errorNamed, stopNamed)) return true;
#define KESTRUM_FAULTY_ENTRY(name, result, convention, parameters, arguments) faulty::name,
  calls = SystemCalls{KESTRUM_WINDOWS_CALLS(KESTRUM_FAULTY_ENTRY)};
#undef KESTRUM_FAULTY_ENTRY
  return true;
}();

}  // namespace

}  // namespace kestrum::platform::win
