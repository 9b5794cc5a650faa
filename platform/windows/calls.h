// The one table through which the Windows sources make their calls of the
// files, the directories and the console. Only platform/windows/*.cpp
// include it.
#ifndef KESTRUM_PLATFORM_WINDOWS_CALLS_H
#define KESTRUM_PLATFORM_WINDOWS_CALLS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdlib>

#include "platform/platform.h"

namespace kestrum::platform::win {

// The calls of the files, the directories and the console that the Windows
// sources make, in one list: X(name, result, convention, parameters,
// arguments), from which the table below, the system's own calls, the table
// of those and the names that the fault rules may give are all made, so that
// no two of them can part. Every call of the files, the directories and the
// console goes through that table (as SQLite's OS layer makes its own through
// aSyscall); the process's own (the console's handler, the threads, the
// clocks, the code page's conversions) are made directly, the tests having
// no fault to put into them. A build with the fault seam fills the table
// with calls that can be made to fail, wait or meet a stop request on demand
// (platform/windows/faults.cpp); every other build calls the system itself,
// the table being a constant that the compiler resolves at each call.
#define KESTRUM_WINDOWS_CALLS(X)                                                                                 \
  X(CreateFileW, HANDLE, WINAPI, (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), \
    (a, b, c, d, e, f, g))                                                                                       \
  X(ReadFile, BOOL, WINAPI, (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))           \
  X(WriteFile, BOOL, WINAPI, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))         \
  X(SetFilePointerEx, BOOL, WINAPI, (HANDLE a, LARGE_INTEGER b, PLARGE_INTEGER c, DWORD d), (a, b, c, d))        \
  X(SetEndOfFile, BOOL, WINAPI, (HANDLE a), (a))                                                                 \
  X(GetFileInformationByHandle, BOOL, WINAPI, (HANDLE a, LPBY_HANDLE_FILE_INFORMATION b), (a, b))                \
  X(GetFileInformationByHandleEx, BOOL, WINAPI, (HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d),      \
    (a, b, c, d))                                                                                                \
  X(GetFileType, DWORD, WINAPI, (HANDLE a), (a))                                                                 \
  X(GetFileSizeEx, BOOL, WINAPI, (HANDLE a, PLARGE_INTEGER b), (a, b))                                           \
  X(GetFileAttributesW, DWORD, WINAPI, (LPCWSTR a), (a))                                                         \
  X(FindFirstFileExW, HANDLE, WINAPI,                                                                            \
    (LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d, LPVOID e, DWORD f), (a, b, c, d, e, f))     \
  X(FindNextFileW, BOOL, WINAPI, (HANDLE a, LPWIN32_FIND_DATAW b), (a, b))                                       \
  X(FindClose, BOOL, WINAPI, (HANDLE a), (a))                                                                    \
  X(CloseHandle, BOOL, WINAPI, (HANDLE a), (a))                                                                  \
  X(GetFullPathNameW, DWORD, WINAPI, (LPCWSTR a, DWORD b, LPWSTR c, LPWSTR * d), (a, b, c, d))                   \
  X(GetTempPathW, DWORD, WINAPI, (DWORD a, LPWSTR b), (a, b))                                                    \
  X(GetTempFileNameW, UINT, WINAPI, (LPCWSTR a, LPCWSTR b, UINT c, LPWSTR d), (a, b, c, d))                      \
  X(DeleteFileW, BOOL, WINAPI, (LPCWSTR a), (a))                                                                 \
  X(GetStdHandle, HANDLE, WINAPI, (DWORD a), (a))                                                                \
  X(GetConsoleMode, BOOL, WINAPI, (HANDLE a, LPDWORD b), (a, b))                                                 \
  X(WriteConsoleW, BOOL, WINAPI, (HANDLE a, const VOID* b, DWORD c, LPDWORD d, LPVOID e), (a, b, c, d, e))       \
  /* A block of the C library's, for the reading ahead's buffers and the paths */                               \
  /* of the calls that throw nothing (no call of the system's, but what the */                                   \
  /* tests make fail as memory that runs out). */                                                                \
  X(malloc, void*, , (std::size_t size), (size))

struct SystemCalls {
#define KESTRUM_CALL_FIELD(name, result, convention, parameters, arguments) result(convention* name) parameters;
  KESTRUM_WINDOWS_CALLS(KESTRUM_CALL_FIELD)
#undef KESTRUM_CALL_FIELD
};

// The calls as the system makes them. (Each is a function of ours, whose
// address is a constant, which that of a function a DLL exports is not.)
namespace direct {
#define KESTRUM_DIRECT_CALL(name, result, convention, parameters, arguments) \
  inline result convention name parameters { return ::name arguments; }
KESTRUM_WINDOWS_CALLS(KESTRUM_DIRECT_CALL)
#undef KESTRUM_DIRECT_CALL
}  // namespace direct

#define KESTRUM_DIRECT_ENTRY(name, result, convention, parameters, arguments) direct::name,
inline constexpr SystemCalls kSystemCalls = {KESTRUM_WINDOWS_CALLS(KESTRUM_DIRECT_ENTRY)};
#undef KESTRUM_DIRECT_ENTRY

// The calls by the names that the fault rules give them.
#define KESTRUM_CALL_NAME(name, result, convention, parameters, arguments) #name,
inline constexpr const char* kCallNames[] = {KESTRUM_WINDOWS_CALLS(KESTRUM_CALL_NAME)};
#undef KESTRUM_CALL_NAME

#if KESTRUM_FAULTS
extern SystemCalls calls;
#else
inline constexpr const SystemCalls& calls = kSystemCalls;
#endif

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_CALLS_H
