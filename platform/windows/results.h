// What the Windows sources make of what a call returned: handles as the
// platform's integers, a failure from an error code, a file's identity and
// its key in a listing, and what a path leads to. Only
// platform/windows/*.cpp include it.
#ifndef KESTRUM_PLATFORM_WINDOWS_RESULTS_H
#define KESTRUM_PLATFORM_WINDOWS_RESULTS_H

#include "platform/windows/calls.h"

#include <cstdint>
#include <new>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum::platform::win {

inline HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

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

// What the file at path is, from a handle that asks for no access at all
// (which no share mode of another program refuses); platform/windows/listing.cpp.
FileLookup lookUpPath(const wchar_t* path) noexcept;

inline std::uint64_t joined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }
inline ListingKey keyOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& lastWrite) {
  return ListingKey{joined(sizeHigh, sizeLow), joined(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime), true};
}

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_RESULTS_H
