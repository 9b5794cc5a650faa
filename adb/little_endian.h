// Little-endian words from bytes, the one reader of them: the format's
// numbers and the name fields' words alike. Shifts that compilers fold into
// one load (or one byte-reversed load) on every CPU, never a cast of the
// bytes to a wider type.
#ifndef KESTRUM_ADB_LITTLE_ENDIAN_H
#define KESTRUM_ADB_LITTLE_ENDIAN_H

#include <cstddef>
#include <type_traits>

namespace kestrum {

template <typename Word>
inline Word loadLittle(const void* bytes) {
  static_assert(std::is_unsigned_v<Word>, "an unsigned word");
  const auto* p = static_cast<const unsigned char*>(bytes);
  Word word = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) word |= static_cast<Word>(static_cast<Word>(p[i]) << (8 * i));
  return word;
}

}  // namespace kestrum

#endif  // KESTRUM_ADB_LITTLE_ENDIAN_H
