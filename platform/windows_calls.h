// What the Windows sources share: handles, the conversions between UTF-16
// and the ANSI code page, and how a call's failure and a file's identity are
// made from what the system returned. Only platform/windows*.cpp include it.
#ifndef KESTRUM_PLATFORM_WINDOWS_CALLS_H
#define KESTRUM_PLATFORM_WINDOWS_CALLS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/platform.h"

namespace kestrum::platform::win {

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

inline std::uint64_t joined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }
inline ListingKey keyOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& lastWrite) {
  return ListingKey{joined(sizeHigh, sizeLow), joined(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime), true};
}

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_CALLS_H
