// The highest and lowest set bit of a word, by the one instruction that the
// compiler offers for each (bsr/lzcnt, bsf/tzcnt, and their kin on every
// CPU), or portably where it offers none. Each portable way is the plain
// twin that the fast one is checked against over every value.
#ifndef KESTRUM_SUPPORT_BIT_SCAN_H
#define KESTRUM_SUPPORT_BIT_SCAN_H

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace kestrum {

// floor(log2(v)) for v >= 1: the exponent of v as a double, which holds every
// 32-bit integer exactly.
inline int highestSetBitPortable(std::uint32_t v) {
  static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE 754 double precision");
  const double d = v;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<int>(bits >> 52) - 1023;
}

// The index of the lowest set bit of v != 0: v's lowest bit alone, times a
// de Bruijn sequence, brings a distinct six-bit pattern to the top.
inline int lowestSetBitPortable(std::uint64_t v) {
  constexpr std::uint64_t kDeBruijn = 0x03f79d71b4cb0a89u;
  constexpr unsigned char kIndex[64] = {0,  47, 1,  56, 48, 27, 2,  60, 57, 49, 41, 37, 28, 16, 3,  61,
                                        54, 58, 35, 52, 50, 42, 21, 44, 38, 32, 29, 23, 17, 11, 4,  62,
                                        46, 55, 26, 59, 40, 36, 15, 53, 34, 51, 20, 43, 31, 22, 10, 45,
                                        25, 39, 14, 33, 19, 30, 9,  24, 13, 18, 8,  12, 7,  6,  5,  63};
  return kIndex[((v ^ (v - 1)) * kDeBruijn) >> 58];
}

// For v >= 1. (31 ^ the leading zeros is the index of the highest bit, which
// compilers know to be that one instruction.)
inline unsigned highestSetBit(std::uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return 31u ^ static_cast<unsigned>(__builtin_clz(v));
#elif defined(_MSC_VER)
  unsigned long index;
  _BitScanReverse(&index, v);
  return static_cast<unsigned>(index);
#else
  return static_cast<unsigned>(highestSetBitPortable(v));
#endif
}

inline int lowestSetBit(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(v);
#elif defined(_MSC_VER) && defined(_M_X64)
  unsigned long index;
  _BitScanForward64(&index, v);
  return static_cast<int>(index);
#else
  return lowestSetBitPortable(v);
#endif
}

}  // namespace kestrum

#endif  // KESTRUM_SUPPORT_BIT_SCAN_H
