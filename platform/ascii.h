// ASCII letter case, the same for bytes and UTF-16 code units and for every
// locale.
#ifndef KESTRUM_PLATFORM_ASCII_H
#define KESTRUM_PLATFORM_ASCII_H

namespace kestrum::platform {

template <typename Char>
constexpr Char lowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_ASCII_H
