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

// One pass over the two texts: the first byte that differs in ASCII lower
// case decides; texts that differ only in letter case are ordered by their
// first byte that differs as it is; then (texts that are equal) the names'
// code units, which the code page may have written alike (both "??.adb"),
// so that the numbering is still the same on every run.
bool lessInConversionOrder(const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
  const std::string& x = a.text();
  const std::string& y = b.text();
  const std::size_t common = std::min(x.size(), y.size());
  int byBytes = 0;  // the sign of the first raw difference
  // Eight bytes at a time up to the first byte that differs, where the byte
  // loop below takes over.
  std::size_t i = 0;
  while (i + 8 <= common) {
    std::uint64_t p;
    std::uint64_t q;
    std::memcpy(&p, x.data() + i, 8);
    std::memcpy(&q, y.data() + i, 8);
    if (p != q) {
      i += firstDifferentByte(p, q);
      break;
    }
    i += 8;
  }
  for (; i < common; ++i) {
    const auto p = static_cast<unsigned char>(x[i]);
    const auto q = static_cast<unsigned char>(y[i]);
    if (p == q) continue;
    const auto foldedP = static_cast<unsigned char>(lowerAscii(x[i]));
    const auto foldedQ = static_cast<unsigned char>(lowerAscii(y[i]));
    if (foldedP != foldedQ) return foldedP < foldedQ;
    if (byBytes == 0) byBytes = p < q ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  if (byBytes != 0) return byBytes < 0;
  return a.name() < b.name();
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
