// Numbers as table text: plain decimal integers, and floats as printf's %g
// writes them (six significant digits), never depending on the locale.
//
// A row is written from its end backwards, so each writer below puts its
// text so that it ends where the value after it begins, and returns where
// the text begins. A writer may scribble on the bytes before that, within
// the reach that BackwardText keeps room for: whatever comes before
// overwrites them. The integer writers are defined here, so that each call
// in a row is compiled in place.
#ifndef KESTRUM_EXPORT_NUMBER_TEXT_H
#define KESTRUM_EXPORT_NUMBER_TEXT_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/bit_scan.h"

namespace kestrum {

// The longest text a writer below writes: a float such as -1.17549e-38 or
// -0.000123457 (12 bytes; an integer takes at most 11, -2147483648).
constexpr std::size_t kLongestNumber = 12;

// Storage that text is written into backwards, from its end, by the writers
// below. Room for a text of size bytes is room for what a writer may touch
// before the end it writes at, too: kept here, and only here. Kept from one
// text to the next, so that writing allocates nothing once the storage has
// grown to the longest.
class BackwardText {
 public:
  // Bytes before end that a writer below may touch, its text included.
  static constexpr std::size_t kReach = 16;

  // The end of room for a text of up to size bytes, to be written backwards
  // from there.
  char* endOfRoomFor(std::size_t size) {
    if (storage_.size() < size + kReach) storage_.resize(size + kReach);
    return storage_.data() + storage_.size();
  }
  // The text from begin, which must lie in the storage, to its end.
  std::string_view from(const char* begin) const {
    assert(begin >= storage_.data() && begin <= storage_.data() + storage_.size());
    return std::string_view(begin, static_cast<std::size_t>(storage_.data() + storage_.size() - begin));
  }

 private:
  std::string storage_;
};

// Each writer's reach: the integer writer stores all ten digits, the float
// writer copies 16 bytes.
constexpr std::size_t kDecimalStore = 10;
constexpr std::size_t kFloatCopy = 16;
static_assert(kDecimalStore <= BackwardText::kReach && kFloatCopy <= BackwardText::kReach &&
              kLongestNumber <= BackwardText::kReach);

// v in decimal with no leading zeros, ending at end.
inline char* putDecimalBefore(char* end, std::uint32_t v);
// The same followed by a comma: a table's cell, ending at end.
inline char* putDecimalCellBefore(char* end, std::uint32_t v);

// v (below 256: a packed field) in decimal, ending at end; and as a cell.
inline char* putSmallBefore(char* end, std::uint32_t v);
inline char* putSmallCellBefore(char* end, std::uint32_t v);

// v (below 10^6: the 15-bit packed field) as a cell, ending at end.
inline char* putFieldCellBefore(char* end, std::uint32_t v);

// v in general notation with six significant digits, ending at end: trailing
// zeros and a trailing point dropped, exponent form (at least two exponent
// digits) when the decimal exponent is below -4 or at least 6; nan, inf and
// -inf for the values that are not finite. For finite values exactly what
// std::printf("%g") and std::to_chars(..., general, 6) write.
char* putFloatBefore(char* end, float v);

// The double that a reader of the tables gets for v: the one nearest the
// six digits that putFloatBefore writes (a NaN for nan, infinities for inf
// and -inf), as a correctly rounding parser (pandas' round_trip, DuckDB's)
// reads the cell.
double tableValueOf(float v);

namespace number_text {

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

// The number of decimal digits of v (1 for 0): the table's entry for v's
// highest set bit, floor(log2(v | 1)), added to v carries into the upper
// half exactly when v reaches that bit's next power of ten; found by the
// bit scan, or portably: each is the other's twin.
inline std::size_t digitCount(std::uint32_t v) {
  return static_cast<std::size_t>((v + kDigitCounts.entry[highestSetBit(v | 1)]) >> 32);
}
inline std::size_t digitCountPortable(std::uint32_t v) {
  return static_cast<std::size_t>((v + kDigitCounts.entry[highestSetBitPortable(v | 1)]) >> 32);
}

// The last count decimal digits of v, leading zeros kept, from at on: what
// every table below is made of.
constexpr void writeDigits(char* at, int v, int count) {
  for (int i = count - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

// 0 to 255 as text: three digits (leading zeros kept), a comma, and the
// count of digits without the leading zeros.
struct SmallTable {
  char text[256][5];
};

constexpr SmallTable makeSmallTable() {
  SmallTable t{};
  for (int v = 0; v < 256; ++v) {
    writeDigits(t.text[v], v, 3);
    t.text[v][3] = ',';
    t.text[v][4] = static_cast<char>(v >= 100 ? 3 : v >= 10 ? 2 : 1);
  }
  return t;
}

inline constexpr SmallTable kSmall = makeSmallTable();

// "000" to "999", each as the last three of four bytes; or (a group that
// ends a cell) as the first three, the comma after them.
struct ThreeDigitTable {
  char text[1000][4];
};

constexpr ThreeDigitTable makeThreeDigitTable(bool comma) {
  ThreeDigitTable t{};
  for (int v = 0; v < 1000; ++v) {
    t.text[v][comma ? 3 : 0] = comma ? ',' : '0';
    writeDigits(t.text[v] + (comma ? 0 : 1), v, 3);
  }
  return t;
}

inline constexpr ThreeDigitTable kThreeDigits = makeThreeDigitTable(false);
inline constexpr ThreeDigitTable kThreeDigitsComma = makeThreeDigitTable(true);

// "0000" to "4294": the first four of ten digits of a 32-bit value.
struct FourDigitTable {
  char text[4295][4];
};

constexpr FourDigitTable makeFourDigitTable() {
  FourDigitTable t{};
  for (int v = 0; v < 4295; ++v) writeDigits(t.text[v], v, 4);
  return t;
}

inline constexpr FourDigitTable kFourDigits = makeFourDigitTable();

// All ten digits at once, leading zeros included, then the start moved past
// the zeros: one multiplication by a constant, no division and no branch on
// the value. y = v * ceil(2^51 / 10^6) is v / 10^6 in fixed point with 51
// fraction bits: its top bits are the first four digits (0 to 4294), and
// each multiplication of the fraction by 1000 brings the next group of three
// to the top. Why it is exact: 2^51 / 10^6 = 2251799813.685248, so the
// constant 2251799814 exceeds it by 0.314752, and y exceeds the exact
// product v * 2^51 / 10^6 by v * 0.314752 < 2^32 * 0.314752 = 1.3519e9
// units of 2^-51, never less than it. The exact product's fraction is r /
// 10^6 for a whole r (v's last six digits), so it lies at least 10^-6 of a
// unit, 2.2518e9 units of 2^-51, below the next whole number: the excess is
// at most 0.6003 of that gap, and the first group floors right. Each
// multiplication by 1000 grows the excess and the gap alike (for the k-th
// group the exact value there is r / 10^(6 - 3k), at least 10^(3k - 6)
// below the next whole number), so every group floors right with the same
// margin: the last one, a whole number exactly, with an excess below 0.6003
// of a unit. y stays below 2^32 * 2251799814 < 2^64, and the fraction
// (below 2^51) times 1000 below 2^61.
// The groups are stored right to left, each as four bytes whose first is
// overwritten by the group before it; a cell's last group brings its comma.
template <bool kCell>
inline char* putTenDigitsBefore(char* end, std::uint32_t v) {
  constexpr int kPoint = 51;
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << kPoint) - 1;
  char* const digitsEnd = kCell ? end - 1 : end;
  std::uint64_t y = std::uint64_t{v} * 2251799814u;
  const std::uint64_t first = y >> kPoint;
  y = (y & kFraction) * 1000;
  const std::uint64_t second = y >> kPoint;
  y = (y & kFraction) * 1000;
  static_assert(kDecimalStore == 10, "the ten digits below");
  std::memcpy(end - 4, (kCell ? kThreeDigitsComma : kThreeDigits).text[y >> kPoint], 4);
  std::memcpy(digitsEnd - 7, kThreeDigits.text[second], 4);
  std::memcpy(digitsEnd - 10, kFourDigits.text[first], 4);
  return digitsEnd - digitCount(v);
}

}  // namespace number_text

inline char* putDecimalBefore(char* end, std::uint32_t v) { return number_text::putTenDigitsBefore<false>(end, v); }
inline char* putDecimalCellBefore(char* end, std::uint32_t v) {
  return number_text::putTenDigitsBefore<true>(end, v);
}

// Two groups of three digits from one division by a constant; the digit
// count skips the leading zeros.
inline char* putFieldCellBefore(char* end, std::uint32_t v) {
  const std::uint32_t high = v / 1000;
  std::memcpy(end - 4, number_text::kThreeDigitsComma.text[v - high * 1000], 4);
  std::memcpy(end - 8, number_text::kThreeDigits.text[high], 4);
  return end - 1 - number_text::digitCount(v);
}

inline char* putSmallBefore(char* end, std::uint32_t v) {
  const char* text = number_text::kSmall.text[v & 0xFF];
  std::memcpy(end - 3, text, 3);
  return end - text[4];
}

inline char* putSmallCellBefore(char* end, std::uint32_t v) {
  const char* text = number_text::kSmall.text[v & 0xFF];
  std::memcpy(end - 4, text, 4);
  return end - 1 - text[4];
}

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_NUMBER_TEXT_H
