// Layout and decoding of .adb animation database files: a 44-byte header
// followed by the number of 88-byte animation records that the header gives.
// All numbers are little-endian; floats are IEEE 754 single precision.
#ifndef KESTRUM_ADB_ADB_FORMAT_H
#define KESTRUM_ADB_ADB_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adb/byte_source.h"

namespace kestrum {

constexpr std::size_t kNameSize = 16;
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kRecordSize = 88;
constexpr std::size_t kPackedFieldCount = 5;
// A record ends with twelve plain words, DWORD7 to DWORD18.
constexpr std::size_t kTrailingDwordCount = 12;

namespace header_offset {
constexpr std::size_t kSignature = 0;
constexpr std::size_t kAnimCount = 4;
constexpr std::size_t kName = 8;
constexpr std::size_t kDword1 = 24;
constexpr std::size_t kDword2 = 28;
constexpr std::size_t kFloat3 = 32;
constexpr std::size_t kFloat4 = 36;
constexpr std::size_t kFloat5 = 40;
static_assert(kName + kNameSize == kDword1);
static_assert(kFloat5 + 4 == kHeaderSize);
}  // namespace header_offset

namespace record_offset {
constexpr std::size_t kName = 0;
constexpr std::size_t kDword1 = 16;
constexpr std::size_t kDword2 = 20;
constexpr std::size_t kDword3 = 24;
constexpr std::size_t kDword4 = 28;
constexpr std::size_t kDword5 = 32;
constexpr std::size_t kFloat6 = 36;
constexpr std::size_t kDword7 = 40;  // DWORD7 .. DWORD18 follow one another
static_assert(kName + kNameSize == kDword1);
static_assert(kDword7 + 4 * kTrailingDwordCount == kRecordSize);
}  // namespace record_offset

using NameField = std::array<char, kNameSize>;

struct AdbHeader {
  std::array<char, 4> signature;  // "ADB\0" by convention; never checked
  std::int32_t animCount;         // records that follow; none when zero or negative
  NameField name;
  std::int32_t dword1;
  std::int32_t dword2;
  float float3;
  float float4;
  float float5;
};

struct AnimRecord {
  NameField name;
  std::uint32_t dword1;
  std::uint32_t dword2;  // packed, see splitBitFields
  std::uint32_t dword3;  // packed, see splitBitFields
  std::uint32_t dword4;
  std::uint32_t dword5;
  float float6;
  std::array<std::uint32_t, kTrailingDwordCount> dword7To18;
};

// Decode a header or record from exactly kHeaderSize / kRecordSize bytes.
AdbHeader decodeHeader(const unsigned char* bytes);
AnimRecord decodeRecord(const unsigned char* bytes);

// Reads the next header or record from source; false on a short read, in
// which case out is unchanged.
[[nodiscard]] bool readHeader(ByteSource& source, AdbHeader& out);
[[nodiscard]] bool readRecord(ByteSource& source, AnimRecord& out);

// The five fields of a packed word, from the top bits down:
// bits 30-31, 22-29, 18-21, 15-17 and 0-14.
inline std::array<std::uint32_t, kPackedFieldCount> splitBitFields(std::uint32_t word) {
  return {word >> 30, (word >> 22) & 0xFFu, (word >> 18) & 0xFu, (word >> 15) & 0x7u, word & 0x7FFFu};
}

// The text of a name field: its bytes before the first zero byte, or all of
// them when none is zero. The view points into field.
std::string_view nameText(const NameField& field);

}  // namespace kestrum

#endif  // KESTRUM_ADB_ADB_FORMAT_H
