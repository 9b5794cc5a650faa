// Text as the Windows sources convert it: UTF-16 and the ANSI code page,
// and a folder's path joined with a name in a block that throws nothing.
// Only platform/windows/*.cpp include it.
#ifndef KESTRUM_PLATFORM_WINDOWS_TEXT_H
#define KESTRUM_PLATFORM_WINDOWS_TEXT_H

#include "platform/windows/calls.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kestrum::platform::win {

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

// A folder's path and a name joined in a block of the C library's, for the
// calls that throw nothing (a lookup, an open ahead of the run): null where
// memory ran out.
using JoinedPath = std::unique_ptr<wchar_t, void (*)(void*)>;
inline JoinedPath joinedPath(std::wstring_view folder, std::wstring_view name) noexcept {
  const std::size_t length = folder.size() + name.size();
  JoinedPath path(static_cast<wchar_t*>(calls.malloc((length + 1) * sizeof(wchar_t))), std::free);
  if (path == nullptr) return path;
  std::memcpy(path.get(), folder.data(), folder.size() * sizeof(wchar_t));
  std::memcpy(path.get() + folder.size(), name.data(), name.size() * sizeof(wchar_t));
  path.get()[length] = L'\0';
  return path;
}

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_TEXT_H
