// Builds .adb file bytes from values, so that every fixture, example and
// benchmark corpus is made here rather than copied from anywhere.
#ifndef KESTRUM_TESTS_ADB_ENCODER_H
#define KESTRUM_TESTS_ADB_ENCODER_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrum::encoder {

struct HeaderValues {
  std::string signature = std::string("ADB\0", 4);  // exactly 4 bytes are used
  std::int32_t animCount = 0;
  std::string name;  // up to 16 bytes; zero-padded
  std::int32_t dword1 = 0;
  std::int32_t dword2 = 0;
  float float3 = 0;
  float float4 = 0;
  float float5 = 0;
};

struct RecordValues {
  std::string name;  // up to 16 bytes; zero-padded
  std::uint32_t dword1 = 0;
  std::uint32_t dword2 = 0;
  std::uint32_t dword3 = 0;
  std::uint32_t dword4 = 0;
  std::uint32_t dword5 = 0;
  float float6 = 0;
  std::array<std::uint32_t, 12> dword7To18{};
};

std::string encodeHeader(const HeaderValues& header);
std::string encodeRecord(const RecordValues& record);
// A header whose count is the number of records, followed by the records.
std::string encodeFile(HeaderValues header, const std::vector<RecordValues>& records);

// The packed word holding five fields (bits 30-31, 22-29, 18-21, 15-17, 0-14).
std::uint32_t packBitFields(std::uint32_t f1, std::uint32_t f2, std::uint32_t f3, std::uint32_t f4,
                            std::uint32_t f5);

// The bits of a value as another type of the same size: a float's pattern,
// a double's, and back.
template <typename To, typename From>
To bitCast(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "the same size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

void appendU32(std::string& out, std::uint32_t value);

// Writes bytes to path; throws std::runtime_error if that fails.
void writeFileBytes(const std::string& path, const std::string& bytes);

}  // namespace kestrum::encoder

#endif  // KESTRUM_TESTS_ADB_ENCODER_H
