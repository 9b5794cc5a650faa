#include "export/conversion_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/ascii.h"
#include "support/bit_scan.h"

namespace kestrum {

namespace {

// The place in memory (0 to 7) of the first byte that differs between two
// words loaded from memory as they are, which differ.
std::size_t firstDifferentByte(std::uint64_t p, std::uint64_t q) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::size_t at = 0;
  while ((p >> (56 - 8 * at) & 0xFF) == (q >> (56 - 8 * at) & 0xFF)) ++at;
  return at;
#else
  return static_cast<std::size_t>(lowestSetBit(p ^ q)) / 8;
#endif
}

// The place of a code unit in the order: a byte as it is; a UTF-16 unit so
// that units compare as the code points they belong to (a surrogate, which
// stands for U+10000 or above, after every other unit).
constexpr std::uint32_t placeOf(char c) { return static_cast<unsigned char>(c); }
constexpr std::uint32_t placeOf(wchar_t c) {
  const auto unit = static_cast<std::uint32_t>(c);
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit + 0x2000;
  if (unit >= 0xE000 && unit <= 0xFFFF) return unit - 0x800;
  return unit;
}
static_assert(placeOf(L'\xD800') > placeOf(L'\xFFFF') && placeOf(L'\xE000') > placeOf(L'\xD7FF'),
              "surrogates after the other units of the basic plane");

// One pass over two names as the system holds them (bytes on POSIX,
// UTF-16 on Windows, so that a folder whose names are the same text is
// numbered alike on both): the first unit that differs in ASCII lower case
// decides; names that differ only in letter case are ordered by their first
// unit that differs as it is.
template <typename Char>
bool lessInOrder(const std::basic_string<Char>& x, const std::basic_string<Char>& y) {
  const std::size_t common = std::min(x.size(), y.size());
  int byUnits = 0;  // the sign of the first raw difference
  // Eight bytes at a time up to the first that differs, where the unit loop
  // below takes over.
  std::size_t i = 0;
  constexpr std::size_t kUnitsAWord = 8 / sizeof(Char);
  while (i + kUnitsAWord <= common) {
    std::uint64_t p;
    std::uint64_t q;
    std::memcpy(&p, x.data() + i, 8);
    std::memcpy(&q, y.data() + i, 8);
    if (p != q) {
      i += firstDifferentByte(p, q) / sizeof(Char);
      break;
    }
    i += kUnitsAWord;
  }
  for (; i < common; ++i) {
    if (x[i] == y[i]) continue;
    const std::uint32_t foldedP = placeOf(lowerAscii(x[i]));
    const std::uint32_t foldedQ = placeOf(lowerAscii(y[i]));
    if (foldedP != foldedQ) return foldedP < foldedQ;
    if (byUnits == 0) byUnits = placeOf(x[i]) < placeOf(y[i]) ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return byUnits < 0;
}

bool lessInConversionOrder(const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
  return lessInOrder(a.name(), b.name());
}

}  // namespace

bool isAdbName(platform::NativeStringView name) {
  constexpr std::string_view kExtension = ".adb";
  if (name.size() < kExtension.size()) return false;
  const platform::NativeStringView tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](platform::NativeChar c, char e) { return lowerAscii(c) == e; });
}

std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const platform::DirectoryEntry& entry) { return !isAdbName(entry.name()); }),
                entries.end());
  std::sort(entries.begin(), entries.end(), lessInConversionOrder);
  return entries;
}

}  // namespace kestrum
