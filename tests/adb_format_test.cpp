/*
 * Checks the decoding of .adb bytes at three levels: splitting a packed word into five fields,
 * decoding a header or record from memory, and reading them from a ByteSource that may run short.
 * Headers and records come from the test encoder, so a layout mistake made alike on both sides
 * would pass, while the packed words are literals and do not depend on it. The tests share no
 * state, only two helpers that turn strings into raw bytes and name fields.
 */
#include "adb/adb_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "adb/byte_source.h"
#include "platform/platform.h"
#include "tests/adb_encoder.h"
#include "tests/process_runner.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

// The pointer leads into the string's own buffer, so the string must outlive its use unchanged;
// the length is not carried along.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

NameField nameField(const std::string& bytes) {
  NameField field{};
  // Bytes past the field's end are dropped, and a shorter text leaves the zeros set above, which
  // end it.
  for (std::size_t i = 0; i < bytes.size() && i < field.size(); ++i) field[i] = bytes[i];
  return field;
}

TEST(SplitBitFields, SplitsEveryField) {
  struct Case {
    std::uint32_t word;
    std::array<std::uint32_t, 5> fields;
  };
  // Words such as 0x3FC00000 and 0x003C0000 fill one field alone with ones, so a shift or mask
  // that is off by one loses a bit or shows up in a neighbour.
  const Case cases[] = {
      {0xFFFFFFFFu, {3, 255, 15, 7, 32767}},
      {(1u << 31) | (1u << 23) | (1u << 22) | (1u << 18) | (1u << 15) | 2u | 1u, {2, 3, 1, 1, 3}},
      {1u << 30, {1, 0, 0, 0, 0}},
      {0u, {0, 0, 0, 0, 0}},
      {0x7FFFu, {0, 0, 0, 0, 32767}},
      {1u << 15, {0, 0, 0, 1, 0}},
      {0x3FC00000u, {0, 255, 0, 0, 0}},
      {0x003C0000u, {0, 0, 15, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(splitBitFields(c.word), c.fields);
  }
}

// Words written out bit by bit (not by the test's own encoder): each field
// at its place, and every field's neighbours kept apart.
TEST(SplitBitFields, TakesEachFieldFromItsBits) {
  struct Case {
    std::uint32_t word;
    std::array<std::uint32_t, 5> fields;
  };
  // The digit groups are the fields, 2, 8, 4, 3 and 15 bits wide: in the first word 10 is 2,
  // 10101011 is 171, 1001 is 9, 101 is 5 and the rest is 12345. The fourth word sets bits 22 and
  // 21, the two sides of one border, and has to give 1 and 8.
  const Case cases[] = {
      {0b10'10101011'1001'101'011000000111001u, {2, 171, 9, 5, 12345}},
      {0b01'00000000'0000'000'000000000000000u, {1, 0, 0, 0, 0}},
      {0b00'10000000'0000'000'000000000000000u, {0, 128, 0, 0, 0}},
      {0b00'00000001'1000'000'000000000000000u, {0, 1, 8, 0, 0}},
      {0b00'00000000'0001'100'000000000000000u, {0, 0, 1, 4, 0}},
      {0b00'00000000'0000'001'100000000000000u, {0, 0, 0, 1, 16384}},
      {0b00'00000000'0000'000'000000000000001u, {0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(splitBitFields(c.word), c.fields);
  }
}

TEST(NameText, StopsAtTheFirstZeroByte) {
  struct Case {
    std::string field;
    std::string text;
  };
  // Texts with a zero inside are built with a length, since a bare literal would end at that zero
  // and the bytes after it would go untested.
  const Case cases[] = {
      {"WALK", "WALK"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"", ""},
      {std::string("\0WALK", 5), ""},
      {std::string("AB\0CD", 5), "AB"},
      {"\xE9t\xE9", "\xE9t\xE9"},
      {"a,b\"c\r\n", "a,b\"c\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(nameText(nameField(c.field)), c.text);
  }
}

TEST(DecodeHeader, ReadsSignedIntegersAndFloats) {
  enc::HeaderValues values;
  // A signature other than the default has to come back as it is: decoding does not reject it.
  values.signature = "XYZ!";
  values.animCount = -7;
  values.name = "IDLE";
  values.dword1 = -1;
  values.dword2 = 2147483647;
  values.float3 = 0.5f;
  values.float4 = -30.0f;
  values.float5 = 1e-5f;
  const std::string bytes = enc::encodeHeader(values);
  // decodeHeader gets a bare pointer, so the test stops here if the buffer has the wrong size. The
  // encoder makes 4 + 4 + 16 + 2 * 4 + 3 * 4 = 44 bytes.
  ASSERT_EQ(bytes.size(), kHeaderSize);

  const AdbHeader h = decodeHeader(bytesOf(bytes));
  EXPECT_EQ(std::string(h.signature.data(), 4), "XYZ!");
  EXPECT_EQ(h.animCount, -7);
  EXPECT_EQ(nameText(h.name), "IDLE");
  EXPECT_EQ(h.dword1, -1);
  EXPECT_EQ(h.dword2, 2147483647);
  EXPECT_EQ(h.float3, 0.5f);
  EXPECT_EQ(h.float4, -30.0f);
  EXPECT_EQ(h.float5, 1e-5f);
}

TEST(DecodeRecord, ReadsEveryFieldAtItsOffset) {
  enc::RecordValues values;
  values.name = "RUN";
  values.dword1 = 0xFFFFFFFFu;
  // Four different bytes in one word reveal a wrong byte order, which 0xFFFFFFFF could not.
  values.dword2 = 0x01020304u;
  values.dword3 = 0x05060708u;
  values.dword4 = 9;
  values.dword5 = 10;
  values.float6 = 3.25f;
  // Each word gets its own value, so that two swapped words are noticed.
  for (std::uint32_t i = 0; i < 12; ++i) values.dword7To18[i] = 0x80000000u + i;
  const std::string bytes = enc::encodeRecord(values);
  ASSERT_EQ(bytes.size(), kRecordSize);

  const AnimRecord r = decodeRecord(bytesOf(bytes));
  EXPECT_EQ(nameText(r.name), "RUN");
  EXPECT_EQ(r.dword1, 4294967295u);
  EXPECT_EQ(r.dword2, 0x01020304u);
  EXPECT_EQ(r.dword3, 0x05060708u);
  EXPECT_EQ(r.dword4, 9u);
  EXPECT_EQ(r.dword5, 10u);
  EXPECT_EQ(r.float6, 3.25f);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(r.dword7To18[i], 0x80000000u + i);
}

// The float that the text is written from has exactly the file's four bytes:
// NaN payloads, signalling NaNs, negative zero and subnormals included.
TEST(DecodeFloat, KeepsTheBitPattern) {
  for (const std::uint32_t bits : {0x7FC00001u, 0x7F800001u, 0xFFFFFFFFu, 0xFFC00000u, 0x80000000u, 0x00000001u,
                                   0x3F800000u}) {
    SCOPED_TRACE(bits);
    std::string record = enc::encodeRecord({});
    // The pattern goes in as an integer, past the encoder's float fields, because handling a
    // signalling NaN as a float can change its bits on some machines.
    std::string word;
    enc::appendU32(word, bits);
    record.replace(record_offset::kFloat6, 4, word);
    // Compared as integers, since a NaN is unequal to itself and 0.0 equals -0.0.
    EXPECT_EQ(enc::bitCast<std::uint32_t>(decodeRecord(bytesOf(record)).float6), bits);
    std::string header = enc::encodeHeader({});
    for (const std::size_t at : {header_offset::kFloat3, header_offset::kFloat4, header_offset::kFloat5}) {
      header.replace(at, 4, word);
    }
    const AdbHeader h = decodeHeader(bytesOf(header));
    EXPECT_EQ(enc::bitCast<std::uint32_t>(h.float3), bits);
    EXPECT_EQ(enc::bitCast<std::uint32_t>(h.float4), bits);
    EXPECT_EQ(enc::bitCast<std::uint32_t>(h.float5), bits);
  }
}

TEST(ReadHeader, ReportsAShortRead) {
  const std::string bytes = enc::encodeHeader({});
  // Nothing at all, a cut inside the name (bytes 8 to 23), and one byte too few.
  for (const std::size_t size : {std::size_t{0}, std::size_t{20}, kHeaderSize - 1}) {
    SCOPED_TRACE(size);
    ByteSource source(bytesOf(bytes), size);
    AdbHeader header;
    EXPECT_FALSE(readHeader(source, header));
  }
  ByteSource source(bytesOf(bytes), bytes.size());
  AdbHeader header;
  EXPECT_TRUE(readHeader(source, header));
}

TEST(ReadRecord, ReadsInOrderAndReportsTheCutRecord) {
  enc::RecordValues first, second;
  first.dword1 = 1;
  second.dword1 = 2;
  const std::string bytes = enc::encodeRecord(first) + enc::encodeRecord(second);
  // The source ends after 175 bytes: the 88 of the first record and 87 of the second.
  ByteSource source(bytesOf(bytes), bytes.size() - 1);
  AnimRecord record;
  ASSERT_TRUE(readRecord(source, record));
  EXPECT_EQ(record.dword1, 1u);
  EXPECT_FALSE(readRecord(source, record));
  // A failed read must leave the caller's record as it was, here still holding the first one.
  EXPECT_EQ(record.dword1, 1u);
}

}  // namespace
}  // namespace kestrum::testing
