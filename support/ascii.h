// ASCII letter case, the same for bytes and UTF-16 code units and for every
// locale.
#ifndef KESTRUM_SUPPORT_ASCII_H
#define KESTRUM_SUPPORT_ASCII_H

namespace kestrum {

template <typename Char>
constexpr Char lowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

}  // namespace kestrum

#endif  // KESTRUM_SUPPORT_ASCII_H
