// The rule behind Windows paths of any length, kept apart from the system
// calls so that it can be checked on any host.
#ifndef KESTRUM_PLATFORM_EXTENDED_PATH_H
#define KESTRUM_PLATFORM_EXTENDED_PATH_H

#include <string>
#include <string_view>

namespace kestrum::platform {

// True for a path in a namespace of its own (\\?\, \\.\ or \??\), which the
// classic rules leave alone and which is used as it is.
inline bool hasNamespacePrefix(std::wstring_view path) {
  const auto startsWith = [path](std::wstring_view prefix) { return path.substr(0, prefix.size()) == prefix; };
  return startsWith(L"\\\\?\\") || startsWith(L"\\\\.\\") || startsWith(L"\\??\\");
}

// fullPath, an absolute directory path such as GetFullPathNameW makes, in
// the \\?\ form that reaches any length and any name appended to it
// (\\?\UNC\server\share\ for \\server\share\); it ends in a backslash.
inline std::wstring extendedPath(std::wstring_view fullPath) {
  if (hasNamespacePrefix(fullPath)) return std::wstring(fullPath);
  std::wstring path = fullPath.substr(0, 2) == L"\\\\" ? L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2))
                                                       : L"\\\\?\\" + std::wstring(fullPath);
  if (path.back() != L'\\') path.push_back(L'\\');
  return path;
}

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_EXTENDED_PATH_H
