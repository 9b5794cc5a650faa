#include "export/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <limits>

namespace kestrum {

namespace {

// "00", "01", ... "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void putPair(char* at, std::uint32_t twoDigits) { std::memcpy(at, kDigitPairs + 2 * twoDigits, 2); }

// Powers of ten from 10^-45 to 10^50 as doubles, each the nearest double to
// the power (the compiler rounds every literal correctly): all that the
// exponents of floats, from 1.4e-45 to 3.4e38, ask for below.
constexpr int kLowestPower = -45;
constexpr double kPowersOfTen[] = {
    1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34,
    1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22,
    1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10,
    1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,
    1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,
    1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,
    1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50};

double powerOfTen(int k) { return kPowersOfTen[k - kLowestPower]; }

// floor(b * log10(2)) for |b| up to a few hundred; 78913 / 2^18 is log10(2)
// to the precision that needs. Shifted by 2^18 to be non-negative (and so
// floored by the shift, with no branch on the sign): 2^18 * 78913 / 2^18 is
// the whole number 78913, so the shift takes nothing else away.
int floorLog10Pow2(int b) {
  return static_cast<int>(((static_cast<std::int64_t>(b) + (1 << 18)) * 78913) >> 18) - 78913;
}

// The six significant digits of a finite a > 0 (a float's value) rounded
// half to even, and its decimal exponent after rounding; false when the
// double arithmetic cannot decide them.
//
// Why it is exact: with X the decimal exponent of a, s = a * 10^(5 - X) lies
// in [10^5, 10^6). a is exact in a double, the power is within half an ulp
// (2^-53 relative), and the product rounds once more, so the computed s is
// within (1 + 2^-53)^2 - 1 < 2.3e-16 of s relative, below 2.3e-10 absolute;
// taking its whole part away leaves its fraction exactly (s < 2^20 leaves 33
// bits for it). Rounding to the nearest integer depends on that error
// only where s lies within it of a half, so a computed s whose fraction is
// more than 1e-7 away from one half rounds exactly as s does (if s and the
// computed s lie on two sides of an integer, both round to it): 1e-7 is
// over four hundred times the error, room for any doubt about the bound, and
// still so narrow that only a value within a hair of a tie takes the slow
// way. Ties themselves (which floats do reach, 1234565.0 among them, and
// which round to even), values whose scaled s comes out at an end of the
// range, and the like, go to the exact library.
bool sixDigits(double a, std::uint32_t& digits, int& exponent) {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int binary = static_cast<int>(bits >> 52) - 1023;  // a in [2^binary, 2^(binary + 1))
  int x = floorLog10Pow2(binary);                           // 10^x <= 2^binary
  // Past 10^(x + 1) the exponent is one more. The double nearest that power
  // is within 2^-53 of it (relative), and no float but a power of ten itself
  // lies that near one: the nearest, next to 10^-23, is 2^-32.37 away. So
  // the rounded power decides this as the exact one would.
  x += a >= powerOfTen(x + 1) ? 1 : 0;
  const double s = a * powerOfTen(5 - x);
  if (!(s >= 100000.0 && s < 1000000.0)) return false;
  const auto whole = static_cast<std::uint32_t>(s);
  const double fraction = s - whole;
  if (std::fabs(fraction - 0.5) <= 1e-7) return false;
  std::uint32_t d = whole + (fraction > 0.5 ? 1 : 0);
  if (d == 1000000) {
    d = 100000;
    ++x;
  }
  digits = d;
  exponent = x;
  return true;
}

// Trailing zeros of 0 to 99 written as two digits: 2 for 0, 1 for 10, 20, ...
struct PairZeros {
  unsigned char count[100];
};

constexpr PairZeros makePairZeros() {
  PairZeros t{};
  for (int v = 0; v < 100; ++v) t.count[v] = static_cast<unsigned char>(v == 0 ? 2 : v % 10 == 0 ? 1 : 0);
  return t;
}

constexpr PairZeros kPairZeros = makePairZeros();

// How many of the six digits high, middle, low (three pairs, high from 10
// to 99) are trailing zeros, counted without a branch: a pair's zeros count
// only when every pair after it is all zeros.
int trailingZeros(std::uint32_t high, std::uint32_t middle, std::uint32_t low) {
  return kPairZeros.count[low] +
         (low == 0 ? kPairZeros.count[middle] + (middle == 0 ? kPairZeros.count[high] : 0) : 0);
}

// The text of a finite v in general notation, ending at end.
//
// The text is put together in a scratch buffer so that it ends at the
// buffer's middle, its length worked out first: the pieces are written at
// fixed widths, each overwriting what the one before wrote too much, and the
// first sixteen bytes then go to their place in one fixed copy (the bytes
// before the text land before it, where the value before it goes). So no
// branch depends on the digits or the sign, and few on the form.
char* putFiniteBefore(char* end, float v) {
  const double a = std::fabs(static_cast<double>(v));
  std::uint32_t digits = 0;
  int x = 0;
  if (a != 0 && !sixDigits(a, digits, x)) {
    char text[kLongestNumber];
    const auto length = static_cast<std::size_t>(
        std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6).ptr - text);
    std::memcpy(end - length, text, length);
    return end - length;
  }
  // The text ends at the middle and is copied from the start: the copy is
  // all that a writer may touch before end.
  constexpr int kMiddle = static_cast<int>(kFloatCopy);
  static_assert(kLongestNumber + 1 <= kFloatCopy, "the text and the sign written always fit before the middle");
  char scratch[2 * kMiddle] = {};
  int start;
  if (a == 0) {
    start = kMiddle - 1;
    scratch[start] = '0';
  } else {
    // The six digits, and zeros behind them for the fixed copies below.
    const std::uint32_t high = digits / 10000;
    const std::uint32_t middle = digits / 100 % 100;
    const std::uint32_t low = digits % 100;
    char d[16];
    putPair(d, high);
    putPair(d + 2, middle);
    putPair(d + 4, low);
    std::memcpy(d + 6, "0000000000", 10);
    const int last = 5 - trailingZeros(high, middle, low);  // the last digit kept
    if (x < -4 || x >= 6) {
      // d[0], then "." and d[1..last] when last > 0, then "e", the sign and two digits.
      const int mantissa = last > 0 ? 2 + last : 1;
      start = kMiddle - 4 - mantissa;
      scratch[start] = d[0];
      scratch[start + 1] = '.';
      std::memcpy(scratch + start + 2, d + 1, 5);
      char* const exponent = scratch + start + mantissa;
      exponent[0] = 'e';
      exponent[1] = x < 0 ? '-' : '+';
      putPair(exponent + 2, static_cast<std::uint32_t>(x < 0 ? -x : x));
    } else if (x >= 0) {
      // d[0..x], then "." and d[x+1..last] when last > x.
      start = kMiddle - (x + 1) - (last > x ? 1 + last - x : 0);
      std::memcpy(scratch + start, d, 8);
      scratch[start + x + 1] = '.';
      std::memcpy(scratch + start + x + 2, d + x + 1, 8);
    } else {
      // "0.", -x - 1 zeros, d[0..last].
      start = kMiddle - (2 - x + last);
      std::memcpy(scratch + start, "0.000", 5);
      std::memcpy(scratch + start + 1 - x, d, 8);
    }
  }
  // The sign is written always, and kept or not by the start.
  scratch[start - 1] = '-';
  start -= std::signbit(v) ? 1 : 0;
  std::memcpy(end - kMiddle, scratch, kMiddle);
  return end - (kMiddle - start);
}

}  // namespace

char* putFloatBefore(char* end, float v) {
  if (std::isnan(v)) {
    std::memcpy(end - 3, "nan", 3);
    return end - 3;
  }
  if (std::isinf(v)) {
    std::memcpy(end - 4, "-inf", 4);
    return v < 0 ? end - 4 : end - 3;
  }
  return putFiniteBefore(end, v);
}

double tableValueOf(float v) {
  if (std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(v)) return v;
  char text[32];
  char* const end = text + sizeof text;
  const char* at = putFloatBefore(end, v);
  // The cell is [-]digits[.digits][e(+|-)digits]: at most six significant
  // digits d and a decimal exponent e, worth d * 10^e.
  const bool negative = *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  int exponent = 0;
  bool fraction = false;
  for (; at < end && *at != 'e'; ++at) {
    if (*at == '.') {
      fraction = true;
      continue;
    }
    digits = digits * 10 + static_cast<std::uint64_t>(*at - '0');
    if (fraction) --exponent;
  }
  if (at < end) {
    const bool below = at[1] == '-';
    int written = 0;
    for (at += 2; at < end; ++at) written = written * 10 + (*at - '0');
    exponent += below ? -written : written;
  }
  // d and 10^|e| are exact doubles for |e| <= 22, so one multiplication or
  // division rounds once, to the nearest: as a correctly rounding parser
  // reads the cell. Beyond (below 1e-16 and above 1e27) the C library's
  // parser, given digits and an exponent alone, which no locale reads
  // otherwise.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // (Where the processor computes in a wider format, x87's, the result
  // would be rounded twice: there the parser always.)
  double value = 0;
  if (FLT_EVAL_METHOD == 0 && exponent >= 0 && exponent <= 22) {
    value = static_cast<double>(digits) * kPowers[exponent];
  } else if (FLT_EVAL_METHOD == 0 && exponent < 0 && exponent >= -22) {
    value = static_cast<double>(digits) / kPowers[-exponent];
  } else {
    char plain[40];
    std::snprintf(plain, sizeof plain, "%llue%d", static_cast<unsigned long long>(digits), exponent);
    value = std::strtod(plain, nullptr);
  }
  return negative ? -value : value;
}

}  // namespace kestrum
