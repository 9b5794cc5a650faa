// The plain references that the fast number text is held to: printf's %g
// for floats (nan, inf and -inf where it has no single spelling).
#ifndef KESTRUM_TESTS_REFERENCE_TEXT_H
#define KESTRUM_TESTS_REFERENCE_TEXT_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/adb_encoder.h"

namespace kestrum::testing {

inline std::string printfFloat(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return std::string(text, static_cast<std::size_t>(n));
}

inline std::string printfFloatOfBits(std::uint32_t bits) { return printfFloat(encoder::bitCast<float>(bits)); }

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_REFERENCE_TEXT_H
