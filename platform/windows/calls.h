// What the Windows sources share: the one table through which they make
// their calls of the files, the directories and the console, handles, the
// conversions between UTF-16 and the ANSI code page, and how a call's
// failure and a file's identity are made from what the system returned.
// Only platform/windows/*.cpp include it.
#ifndef KESTRUM_PLATFORM_WINDOWS_CALLS_H
#define KESTRUM_PLATFORM_WINDOWS_CALLS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum::platform::win {

// The calls of the files, the directories and the console that the Windows
// sources make, every one of them through this table and nothing else (as
// SQLite's OS layer makes its own through aSyscall). A build for the tests
// fills it with calls that can be made to fail, wait or meet a stop request
// on demand (platform/windows/faults.cpp); every other build calls the
// system itself, the table being a constant that the compiler resolves at
// each call.
struct SystemCalls {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
  BOOL(WINAPI* SetEndOfFile)(HANDLE);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
  BOOL(WINAPI* GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  DWORD(WINAPI* GetFileType)(HANDLE);
  BOOL(WINAPI* GetFileSizeEx)(HANDLE, PLARGE_INTEGER);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
  HANDLE(WINAPI* FindFirstFileExW)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
  BOOL(WINAPI* FindNextFileW)(HANDLE, LPWIN32_FIND_DATAW);
  BOOL(WINAPI* FindClose)(HANDLE);
  BOOL(WINAPI* CloseHandle)(HANDLE);
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR, DWORD, LPWSTR, LPWSTR*);
  DWORD(WINAPI* GetTempPathW)(DWORD, LPWSTR);
  UINT(WINAPI* GetTempFileNameW)(LPCWSTR, LPCWSTR, UINT, LPWSTR);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR);
  HANDLE(WINAPI* GetStdHandle)(DWORD);
  BOOL(WINAPI* GetConsoleMode)(HANDLE, LPDWORD);
  BOOL(WINAPI* WriteConsoleW)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID);
  // A block of the C library's, for the reading ahead's buffers (no call of
  // the system's, but what the tests make fail as memory that runs out).
  void* (*malloc)(std::size_t);
};

// The calls as the system makes them. (Each is a function of ours, whose
// address is a constant, which that of a function a DLL exports is not.)
namespace direct {
inline HANDLE WINAPI CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
  return ::CreateFileW(a, b, c, d, e, f, g);
}
inline BOOL WINAPI ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  return ::ReadFile(a, b, c, d, e);
}
inline BOOL WINAPI WriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  return ::WriteFile(a, b, c, d, e);
}
inline BOOL WINAPI SetFilePointerEx(HANDLE a, LARGE_INTEGER b, PLARGE_INTEGER c, DWORD d) {
  return ::SetFilePointerEx(a, b, c, d);
}
inline BOOL WINAPI SetEndOfFile(HANDLE a) { return ::SetEndOfFile(a); }
inline BOOL WINAPI GetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b) {
  return ::GetFileInformationByHandle(a, b);
}
inline BOOL WINAPI GetFileInformationByHandleEx(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d) {
  return ::GetFileInformationByHandleEx(a, b, c, d);
}
inline DWORD WINAPI GetFileType(HANDLE a) { return ::GetFileType(a); }
inline BOOL WINAPI GetFileSizeEx(HANDLE a, PLARGE_INTEGER b) { return ::GetFileSizeEx(a, b); }
inline DWORD WINAPI GetFileAttributesW(LPCWSTR a) { return ::GetFileAttributesW(a); }
inline HANDLE WINAPI FindFirstFileExW(LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d, LPVOID e,
                                      DWORD f) {
  return ::FindFirstFileExW(a, b, c, d, e, f);
}
inline BOOL WINAPI FindNextFileW(HANDLE a, LPWIN32_FIND_DATAW b) { return ::FindNextFileW(a, b); }
inline BOOL WINAPI FindClose(HANDLE a) { return ::FindClose(a); }
inline BOOL WINAPI CloseHandle(HANDLE a) { return ::CloseHandle(a); }
inline DWORD WINAPI GetFullPathNameW(LPCWSTR a, DWORD b, LPWSTR c, LPWSTR* d) { return ::GetFullPathNameW(a, b, c, d); }
inline DWORD WINAPI GetTempPathW(DWORD a, LPWSTR b) { return ::GetTempPathW(a, b); }
inline UINT WINAPI GetTempFileNameW(LPCWSTR a, LPCWSTR b, UINT c, LPWSTR d) { return ::GetTempFileNameW(a, b, c, d); }
inline BOOL WINAPI DeleteFileW(LPCWSTR a) { return ::DeleteFileW(a); }
inline HANDLE WINAPI GetStdHandle(DWORD a) { return ::GetStdHandle(a); }
inline BOOL WINAPI GetConsoleMode(HANDLE a, LPDWORD b) { return ::GetConsoleMode(a, b); }
inline BOOL WINAPI WriteConsoleW(HANDLE a, const VOID* b, DWORD c, LPDWORD d, LPVOID e) {
  return ::WriteConsoleW(a, b, c, d, e);
}
inline void* malloc(std::size_t size) { return std::malloc(size); }
}  // namespace direct

inline constexpr SystemCalls kSystemCalls = {
    direct::CreateFileW,      direct::ReadFile,           direct::WriteFile,
    direct::SetFilePointerEx, direct::SetEndOfFile,       direct::GetFileInformationByHandle,
    direct::GetFileInformationByHandleEx,                 direct::GetFileType,
    direct::GetFileSizeEx,    direct::GetFileAttributesW, direct::FindFirstFileExW,
    direct::FindNextFileW,    direct::FindClose,          direct::CloseHandle,
    direct::GetFullPathNameW, direct::GetTempPathW,       direct::GetTempFileNameW,
    direct::DeleteFileW,      direct::GetStdHandle,       direct::GetConsoleMode,
    direct::WriteConsoleW,    direct::malloc,
};

#if KESTRUM_FAULTS
extern SystemCalls calls;
#else
inline constexpr const SystemCalls& calls = kSystemCalls;
#endif

// The console's request to stop, as Ctrl+C or Ctrl+Break makes it
// (platform/windows/process.cpp); a build for the tests makes one itself.
BOOL WINAPI noteStopRequest(DWORD event);

inline HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Chunks of at most this many bytes or characters per call, whose counts are DWORDs.
constexpr std::size_t kMaxChunk = 0x40000000u;

// Bytes of the ANSI code page as UTF-16.
inline std::wstring wideText(std::string_view text) {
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
inline std::string ansiText(std::wstring_view name) {
  std::string text;
  if (name.empty()) return text;
  const int size = static_cast<int>(name.size());
  const int length = ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return text;
  text.resize(static_cast<std::size_t>(length));
  ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

inline FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

inline Failure lastFailure() { return Failure::system(static_cast<int>(::GetLastError())); }

// Why a call failed, from its error code. Memory that ran out is no reason of
// the file's: it ends the run as every other lack of memory does.
inline Failure failureOf(DWORD code) {
  if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
  return Failure::system(static_cast<int>(code));
}
inline Failure lastFailureOf() { return failureOf(::GetLastError()); }

// A folder's path and a name joined in a block of the C library's, for the
// calls that throw nothing (a lookup, an open ahead of the run): null where
// memory ran out.
using JoinedPath = std::unique_ptr<wchar_t, void (*)(void*)>;
inline JoinedPath joinedPath(std::wstring_view folder, std::wstring_view name) noexcept {
  const std::size_t length = folder.size() + name.size();
  JoinedPath path(static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t))), std::free);
  if (path == nullptr) return path;
  std::memcpy(path.get(), folder.data(), folder.size() * sizeof(wchar_t));
  std::memcpy(path.get() + folder.size(), name.data(), name.size() * sizeof(wchar_t));
  path.get()[length] = L'\0';
  return path;
}

// What the file at path is, from a handle that asks for no access at all
// (which no share mode of another program refuses); platform/windows/listing.cpp.
FileLookup lookUpPath(const wchar_t* path) noexcept;

inline std::uint64_t joined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }
inline ListingKey keyOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& lastWrite) {
  return ListingKey{joined(sizeHigh, sizeLow), joined(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime), true};
}

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_CALLS_H
