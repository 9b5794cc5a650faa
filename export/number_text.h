// Numbers as table text: plain decimal integers, and floats as printf's %g
// writes them (six significant digits), never depending on the locale.
//
// A row is written from its end backwards, so each writer below puts its
// text so that it ends where the value after it begins, and returns where
// the text begins. A writer may scribble on the bytes before that (never
// more than kScribbleRoom before end): whatever comes before overwrites them.
// The integer writers are defined here, so that each call in a row is
// compiled in place.
#ifndef KESTRUM_EXPORT_NUMBER_TEXT_H
#define KESTRUM_EXPORT_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kestrum {

// The longest text a writer below writes: a float such as -1.17549e-38 or
// -0.000123457 (12 bytes; an integer takes at most 11, -2147483648).
constexpr std::size_t kLongestNumber = 12;
// Bytes before end that a writer below may touch, its text included: the
// integer writer stores all ten digits, the float writer copies 16 bytes.
constexpr std::size_t kDecimalStore = 10;
constexpr std::size_t kFloatCopy = 16;
constexpr std::size_t kScribbleRoom = kFloatCopy;
static_assert(kDecimalStore <= kScribbleRoom && kLongestNumber <= kScribbleRoom);

// v in decimal with no leading zeros, ending at end.
inline char* putDecimalBefore(char* end, std::uint32_t v);

// v (below 256: a packed field) in decimal, ending at end.
inline char* putSmallBefore(char* end, std::uint32_t v);

// v in general notation with six significant digits, ending at end: trailing
// zeros and a trailing point dropped, exponent form (at least two exponent
// digits) when the decimal exponent is below -4 or at least 6; nan, inf and
// -inf for the values that are not finite. For finite values exactly what
// std::printf("%g") and std::to_chars(..., general, 6) write.
char* putFloatBefore(char* end, float v);

namespace number_text {

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE 754 double precision");

// floor(log2(v)) for v >= 1: the exponent of v as a double, which holds every
// 32-bit integer exactly. Portable where the counting-zeros builtins are not.
inline int floorLog2(std::uint32_t v) {
  const double d = v;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<int>(bits >> 52) - 1023;
}

// The digit count of v in one addition, with no branch: within the binade
// [2^i, 2^(i+1)) every v has D or D + 1 digits, D being the count of 2^i, and
// D + 1 exactly when v >= 10^D. Entry i is D * 2^32, plus 2^32 - 10^D when
// 10^D lies in the binade, so that (v + entry) >> 32 carries into D + 1 just
// for v >= 10^D (v < 2^32 keeps the sum below (D + 2) * 2^32).
struct DigitCountTable {
  std::uint64_t entry[32];
};

constexpr DigitCountTable makeDigitCountTable() {
  DigitCountTable t{};
  for (int i = 0; i < 32; ++i) {
    const std::uint64_t low = std::uint64_t{1} << i;
    std::uint64_t digits = 1;
    std::uint64_t power = 10;  // 10^digits
    while (power <= low) {
      ++digits;
      power *= 10;
    }
    t.entry[i] = digits << 32;
    if (power < 2 * low) t.entry[i] += (std::uint64_t{1} << 32) - power;
  }
  return t;
}

inline constexpr DigitCountTable kDigitCounts = makeDigitCountTable();

inline int digitCount(std::uint32_t v) {
  return static_cast<int>((v + kDigitCounts.entry[floorLog2(v | 1)]) >> 32);
}

// 0 to 255 as text: up to three digits at the end of four bytes, and the count.
struct SmallTable {
  char text[256][4];
};

constexpr SmallTable makeSmallTable() {
  SmallTable t{};
  for (int v = 0; v < 256; ++v) {
    t.text[v][0] = static_cast<char>('0' + v / 100);
    t.text[v][1] = static_cast<char>('0' + v / 10 % 10);
    t.text[v][2] = static_cast<char>('0' + v % 10);
    t.text[v][3] = static_cast<char>(v >= 100 ? 3 : v >= 10 ? 2 : 1);
  }
  return t;
}

inline constexpr SmallTable kSmall = makeSmallTable();

// "000" to "999", each as the last three of four bytes.
struct ThreeDigitTable {
  char text[1000][4];
};

constexpr ThreeDigitTable makeThreeDigitTable() {
  ThreeDigitTable t{};
  for (int v = 0; v < 1000; ++v) {
    t.text[v][0] = '0';
    t.text[v][1] = static_cast<char>('0' + v / 100);
    t.text[v][2] = static_cast<char>('0' + v / 10 % 10);
    t.text[v][3] = static_cast<char>('0' + v % 10);
  }
  return t;
}

inline constexpr ThreeDigitTable kThreeDigits = makeThreeDigitTable();

}  // namespace number_text

// All ten digits at once, leading zeros included, then the start moved past
// the zeros: no division instruction (the one division is by a constant,
// which compiles to a multiplication) and no branch on the value. The first
// digit is v / 10^9 (0 to 4); of the rest r, below 10^9, y = r * ceil(2^54 / 10^6) is
// r / 10^6 in fixed point with 54 fraction bits, whose top bits are the first
// group of three digits; each multiplication of the fraction by 1000 brings
// the next group to the top. Rounding the constant up (by 0.52) makes y too
// large by less than r / 1.9 units, which times 1000^2 stays below 5.2e14,
// far below the 2^54 of one unit of the last group: no group ever floors to
// the wrong value. y stays below 2^64 (r * 18014398510 < 1.81e19), and so
// does the fraction times 1000. The groups are stored right to left, each as
// four bytes whose first is overwritten by the group before it.
inline char* putDecimalBefore(char* end, std::uint32_t v) {
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 54) - 1;
  const std::uint32_t first = v / 1000000000;
  std::uint64_t y = std::uint64_t{v - first * 1000000000} * 18014398510u;
  const std::uint64_t group1 = y >> 54;
  y = (y & kFraction) * 1000;
  const std::uint64_t group2 = y >> 54;
  y = (y & kFraction) * 1000;
  static_assert(kDecimalStore == 10, "the ten digits below");
  std::memcpy(end - 4, number_text::kThreeDigits.text[y >> 54], 4);
  std::memcpy(end - 7, number_text::kThreeDigits.text[group2], 4);
  std::memcpy(end - 10, number_text::kThreeDigits.text[group1], 4);
  end[-10] = static_cast<char>('0' + first);
  return end - number_text::digitCount(v);
}

inline char* putSmallBefore(char* end, std::uint32_t v) {
  const char* text = number_text::kSmall.text[v & 0xFF];
  std::memcpy(end - 3, text, 3);
  return end - text[3];
}

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_NUMBER_TEXT_H
