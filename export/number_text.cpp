#include "export/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kestrum {

namespace {

// "00", "01", ... "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* writePair(char* out, std::uint32_t twoDigits) {
  std::memcpy(out, kDigitPairs + 2 * twoDigits, 2);
  return out + 2;
}

// Below 10,000: one to four digits, no leading zeros.
char* writeSmall(char* out, std::uint32_t v) {
  if (v < 10) {
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  if (v < 100) return writePair(out, v);
  const std::uint32_t high = v / 100;
  if (high < 10) {
    *out++ = static_cast<char>('0' + high);
  } else {
    out = writePair(out, high);
  }
  return writePair(out, v % 100);
}

// Exactly four digits, leading zeros included.
char* writeFour(char* out, std::uint32_t v) { return writePair(writePair(out, v / 100), v % 100); }

#if defined(__SIZEOF_INT128__)

__extension__ typedef unsigned __int128 U128;  // a GCC and Clang extension

// Every float is m * 2^e with m below 2^24. Scaled by 10^(5 - X), where X is
// its decimal exponent, it lies in [10^5, 10^6); these integer powers make
// that scaling exact for all X from -39 up, which covers all but the
// smallest subnormals (those take the library's path).
constexpr int kMaxPowerOfFive = 44;   // m * 5^44 < 2^127
constexpr int kMaxPowerOfTen = 38;    // 10^38 < 2^127

struct PowerTables {
  U128 five[kMaxPowerOfFive + 1];
  U128 ten[kMaxPowerOfTen + 1];
};

constexpr PowerTables makePowerTables() {
  PowerTables t{};
  t.five[0] = 1;
  for (int i = 1; i <= kMaxPowerOfFive; ++i) t.five[i] = t.five[i - 1] * 5;
  t.ten[0] = 1;
  for (int i = 1; i <= kMaxPowerOfTen; ++i) t.ten[i] = t.ten[i - 1] * 10;
  return t;
}

constexpr PowerTables kPowers = makePowerTables();

int bitLength(std::uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// floor(b * log10(2)) for |b| up to a few hundred; 78913 / 2^18 is log10(2)
// to the precision that needs.
int floorLog10Pow2(int b) {
  return b >= 0 ? (b * 78913) >> 18 : -((-b * 78913 + (1 << 18) - 1) >> 18);
}

struct Scaled {
  std::uint64_t whole;  // floor(m * 2^e * 10^j)
  int fraction;         // the part cut off: -1 below one half, 0 exactly one half, 1 above
};

Scaled divide(std::uint64_t numerator, std::uint64_t denominator) {
  const std::uint64_t whole = numerator / denominator;
  const std::uint64_t rest = numerator - whole * denominator;
  // denominator < 2^63 for the callers' ranges, so doubling rest cannot overflow.
  return {whole, 2 * rest < denominator ? -1 : 2 * rest == denominator ? 0 : 1};
}

// m * 2^e * 10^j, for j from -38 to 44, split into whole and fraction.
Scaled scale(std::uint32_t m, int e, int j) {
  if (j >= 0) {
    const U128 numerator = kPowers.five[j] * m;  // * 2^j is folded into the shift
    const int shift = e + j;
    if (shift >= 0) {
      // Exact; past 64 bits it is far above the range asked for.
      if (shift >= 64 || (numerator >> (64 - shift)) != 0) return {UINT64_MAX, -1};
      return {static_cast<std::uint64_t>(numerator << shift), -1};
    }
    const int right = -shift;
    if (right >= 127) return {0, -1};  // far below the range asked for
    const U128 whole = numerator >> right;
    const U128 rest = numerator - (whole << right);
    const U128 half = static_cast<U128>(1) << (right - 1);
    return {static_cast<std::uint64_t>(whole), rest < half ? -1 : rest == half ? 0 : 1};
  }
  // m * 2^e is at least 10^6 here, so e is at least -4 and the value fits.
  const int k = -j;
  if (e <= 39 && k <= 17) {
    const std::uint64_t numerator = e >= 0 ? static_cast<std::uint64_t>(m) << e : m;
    const std::uint64_t ten = static_cast<std::uint64_t>(kPowers.ten[k]);
    return divide(numerator, e >= 0 ? ten : ten << -e);
  }
  const U128 numerator = e >= 0 ? static_cast<U128>(m) << e : static_cast<U128>(m);
  const U128 denominator = e >= 0 ? kPowers.ten[k] : kPowers.ten[k] << -e;
  const U128 whole = numerator / denominator;
  const U128 twiceRest = 2 * (numerator - whole * denominator);
  return {static_cast<std::uint64_t>(whole), twiceRest < denominator ? -1 : twiceRest == denominator ? 0 : 1};
}

// The six significant digits of m * 2^e (m > 0) rounded half to even, and
// its decimal exponent after rounding; false when out of the exact range.
bool sixDigits(std::uint32_t m, int e, std::uint32_t& digits, int& exponent) {
  // m is 24 bits long but for subnormals.
  const int length = m >= 0x800000 ? 24 : bitLength(m);
  int x = floorLog10Pow2(e + length - 1);  // X is x or x + 1
  for (;;) {
    const int j = 5 - x;
    if (j > kMaxPowerOfFive) return false;
    const Scaled s = scale(m, e, j);
    if (s.whole >= 1000000) {
      ++x;
      continue;
    }
    if (s.whole < 100000) {
      --x;
      continue;
    }
    std::uint64_t d = s.whole;
    if (s.fraction > 0 || (s.fraction == 0 && (d & 1) != 0)) ++d;
    if (d == 1000000) {
      d = 100000;
      ++x;
    }
    digits = static_cast<std::uint32_t>(d);
    exponent = x;
    return true;
  }
}

#endif  // __SIZEOF_INT128__

}  // namespace

char* writeDecimal(char* out, std::uint32_t v) {
  if (v < 10000) return writeSmall(out, v);
  if (v < 100000000) return writeFour(writeSmall(out, v / 10000), v % 10000);
  const std::uint32_t low = v % 100000000;
  out = writeSmall(out, v / 100000000);
  return writeFour(writeFour(out, low / 10000), low % 10000);
}

char* writeGeneral6(char* out, float v) {
#if defined(__SIZEOF_INT128__)
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  std::uint32_t m = bits & 0x7FFFFF;
  int e = -149;
  if (biased != 0) {
    m |= 0x800000;
    e = static_cast<int>(biased) - 150;
  }
  std::uint32_t digits;
  int x;
  if (m == 0 || sixDigits(m, e, digits, x)) {
    if ((bits >> 31) != 0) *out++ = '-';
    if (m == 0) {
      *out = '0';
      return out + 1;
    }
    char d[6];
    writeFour(writePair(d, digits / 10000), digits % 10000);
    int last = 5;  // the last digit kept: trailing zeros go
    while (d[last] == '0') --last;
    if (x < -4 || x >= 6) {
      *out++ = d[0];
      if (last > 0) {
        *out++ = '.';
        out = std::copy(d + 1, d + last + 1, out);
      }
      *out++ = 'e';
      *out++ = x < 0 ? '-' : '+';
      return writePair(out, static_cast<std::uint32_t>(x < 0 ? -x : x));
    }
    if (x >= 0) {
      out = std::copy(d, d + x + 1, out);
      if (last > x) {
        *out++ = '.';
        out = std::copy(d + x + 1, d + last + 1, out);
      }
      return out;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > x; --i) *out++ = '0';
    return std::copy(d, d + last + 1, out);
  }
#endif
  return std::to_chars(out, out + kNumberRoom, v, std::chars_format::general, 6).ptr;
}

}  // namespace kestrum
