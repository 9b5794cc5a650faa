// Numbers as table text: plain decimal integers, and floats as printf's %g
// writes them (six significant digits), never depending on the locale.
#ifndef KESTRUM_EXPORT_NUMBER_TEXT_H
#define KESTRUM_EXPORT_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>

namespace kestrum {

// Room that is always enough for one number written below.
constexpr std::size_t kNumberRoom = 24;

// v in decimal with no leading zeros; returns the end of what was written.
char* writeDecimal(char* out, std::uint32_t v);

// A finite v in general notation with six significant digits: trailing zeros
// and a trailing point dropped, exponent form (at least two exponent digits)
// when the decimal exponent is below -4 or at least 6. Exactly what
// std::printf("%g") and std::to_chars(..., general, 6) write.
char* writeGeneral6(char* out, float v);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_NUMBER_TEXT_H
