/*
 * Checks the text of table rows, both single cells and whole lines, and the doubles that stand for
 * float cells. The cell tests put a value into a zeroed header or record, have the row formatter
 * write a complete row into a RowText, and cut the cell back out by its position. Those positions
 * follow the column order that the header and whole-line tests pin, so a moved column must be
 * changed in the helpers as well. Random inputs come from fixed seeds, so a failing value turns up
 * again on the next run.
 */
#include "export/table_rows.h"
#include "export/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/adb_encoder.h"
#include "tests/reference_text.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

// The values of a row that holds no quoted text, split at its commas; the
// line end is the last one.
std::vector<std::string> valuesOf(std::string_view row) {
  std::vector<std::string> values;
  std::size_t start = 0;
  // A row has a comma after its last value too, so what is left after the final comma is the line
  // end. Two commas in a row give an empty string, so an empty Name still holds its place and the
  // later indexes do not shift.
  for (std::size_t comma; (comma = row.find(',', start)) != std::string_view::npos; start = comma + 1) {
    values.emplace_back(row.substr(start, comma - start));
  }
  values.emplace_back(row.substr(start));
  return values;
}

// A value as a row writes it, with its comma: FLOAT6 of an ADB_ANM row.
std::string floatText(float value) {
  AnimRecord record{};
  record.float6 = value;
  RowText row;
  formatAnmRow(row, 1, 1, record);
  // FLOAT6 is at index 16 because 16 columns precede it: the two leading numbers, Name, DWORD1,
  // five parts each of DWORD2 and DWORD3, then DWORD4 and DWORD5. The split removed the comma, so
  // it is put back.
  return valuesOf(row.view()).at(16) + ",";
}

// FileName of an ADB_ADB row, with its comma.
std::string textValue(std::string_view text) {
  const AdbHeader header{};
  RowText row;
  formatAdbRow(row, 1, text, header);
  const std::string_view line = row.view();
  // With a zeroed header the row for walk is 1,walk,,0,0,0,0,0, and the line end. This tail starts
  // at the comma after the empty Name, so removing it and the leading "1," leaves walk with its
  // own comma. Cutting from both ends instead of splitting lets the text itself hold commas,
  // quotes and line breaks.
  const std::string tail = ",0,0,0,0,0," + std::string(platform::kNewline);
  EXPECT_EQ(line.substr(0, 2), "1,");
  EXPECT_GE(line.size(), 2 + tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  return std::string(line.substr(2, line.size() - 2 - tail.size()));
}

// The exponent left after rounding to six digits picks the notation: plain from -4 to 5,
// scientific outside. 999999.5f rounds to 1000000, whose exponent is 6, so it is written 1e+06,
// while 0.000099999997f rounds up to 0.0001 and stays plain.
TEST(RowText, WritesFloatsInGeneralNotationWithSixDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.0f, "1,"},
      {0.5f, "0.5,"},
      {30.0f, "30,"},
      {3.14159265f, "3.14159,"},
      {1e6f, "1e+06,"},
      {1e-5f, "1e-05,"},
      {0.0f, "0,"},
      {-0.0f, "-0,"},
      {-2.5f, "-2.5,"},
      {123456.0f, "123456,"},
      {1234567.0f, "1.23457e+06,"},
      {0.0001f, "0.0001,"},
      {0.00012345f, "0.00012345,"},
      {std::numeric_limits<float>::max(), "3.40282e+38,"},
      {std::numeric_limits<float>::denorm_min(), "1.4013e-45,"},
      {std::numeric_limits<float>::infinity(), "inf,"},
      {-std::numeric_limits<float>::infinity(), "-inf,"},
      {std::numeric_limits<float>::quiet_NaN(), "nan,"},
      {enc::bitCast<float>(0xFFC00000u), "nan,"},  // NaN with the sign bit set
      {enc::bitCast<float>(0x7F800001u), "nan,"},  // signalling NaN
      // Exact halves round to the even neighbour.
      {1234565.0f, "1.23456e+06,"},
      {1234575.0f, "1.23458e+06,"},
      {0.5f + 0.5f / 1024, "0.500488,"},
      // Rounding that carries into a new decade.
      {999999.5f, "1e+06,"},
      {9.999996f, "10,"},
      {0.000099999997f, "0.0001,"},
      // Where the notation changes.
      {999999.0f, "999999,"},
      {1000000.0f, "1e+06,"},
      {0.000099f, "9.9e-05,"},
      {std::numeric_limits<float>::min(), "1.17549e-38,"},
      {1e-39f, "1e-39,"},
      {1e-40f, "9.99995e-41,"},  // the subnormal nearest to 1e-40
      {enc::bitCast<float>(0x00000003u), "4.2039e-45,"},
      {16777216.0f, "1.67772e+07,"},
      {4294967296.0f, "4.29497e+09,"},
      {1e38f, "1e+38,"},
      {-1e-10f, "-1e-10,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(floatText(c.value), c.text);
  }
}

// printf's %g is the reference for every finite value.
void expectLikePrintf(std::uint32_t bits) {
  const float value = enc::bitCast<float>(bits);
  // Infinities and NaNs are left to the fixed cases: C libraries differ in how printf shows a
  // NaN's sign, while a cell is plain nan.
  if (!std::isfinite(value)) return;
  ASSERT_EQ(floatText(value), testing::printfFloat(value) + ",") << "bits 0x" << std::hex << bits;
}

TEST(RowText, FloatsAgreeWithPrintfOnRandomBitPatterns) {
  std::mt19937 random(20261218);
  for (int i = 0; i < 300000; ++i) expectLikePrintf(static_cast<std::uint32_t>(random()));
}

TEST(RowText, FloatsAgreeWithPrintfAtEveryBinaryExponent) {
  std::mt19937 random(7);
  // Exponent field 255 holds only infinities and NaNs, so the loop stops at 254; field 0 covers
  // zero and the subnormals. The fixed mantissas sit at both ends and the middle of the 23-bit
  // range, next to where the spacing of floats changes.
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (const std::uint32_t mantissa : {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
      expectLikePrintf(exponent << 23 | mantissa);
      expectLikePrintf(0x80000000u | exponent << 23 | mantissa);
    }
    for (int i = 0; i < 200; ++i) expectLikePrintf(exponent << 23 | (static_cast<std::uint32_t>(random()) & 0x7FFFFFu));
  }
}

TEST(RowText, FloatsAgreeWithPrintfOnDecimalValues) {
  // Short decimals and their neighbours: where halves and carries are.
  const auto around = [](float value) {
    // For a positive finite float, one less or one more in the bit pattern is the adjacent float.
    // Callers pass only values above zero, as bits - 1 would wrap round for 0.0f.
    const auto bits = enc::bitCast<std::uint32_t>(value);
    expectLikePrintf(bits - 1);
    expectLikePrintf(bits);
    expectLikePrintf(bits + 1);
  };
  // Seven-digit integers: every tenth one is an exact half.
  for (int i = 1000000; i < 1040000; ++i) around(static_cast<float>(i));
  for (int i = 1; i < 100000; i += 3) {
    for (const float scale : {0.01f, 1000.0f, 1e-6f, 1e9f}) around(static_cast<float>(i) * scale);
  }
}

// The double a reader of the tables gets for a float is the one strtod
// makes of the cell as written: the nearest to its six digits, a quiet NaN
// for nan, the infinities, and -0 for -0; on random bit patterns too.
TEST(TableValue, IsTheNearestDoubleToTheCellAsWritten) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.5f, 3.14159265f, 1e6f, 123456.5f, 1234567.0f, 1e-5f, 9.99999e-5f,
                               3.4e38f, 1.4e-45f, 1.17549435e-38f, -2.5f, 0.1f, 1.0f / 3,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  std::mt19937 random(45);
  for (int i = 0; i < 10000; ++i) values.push_back(encoder::bitCast<float>(static_cast<std::uint32_t>(random())));
  for (const float v : values) {
    // strtod need not return the same NaN bits for every NaN pattern, so NaNs are checked apart,
    // after the loop.
    if (std::isnan(v)) continue;
    char text[32];
    char* const end = text + sizeof text - 1;
    *end = '\0';
    // The text is written backwards from end, so the terminator has to be in place already for
    // strtod to stop there.
    const char* const begin = putFloatBefore(end, v);
    const double want = std::strtod(begin, nullptr);
    const double got = tableValueOf(v);
    // Comparing bits tells -0 from 0, which == would not. For 1.0f / 3 the cell is 0.333333, so
    // the double wanted is the one nearest to 0.333333, not the float widened.
    EXPECT_EQ(encoder::bitCast<std::uint64_t>(got), encoder::bitCast<std::uint64_t>(want)) << begin;
  }
  const double nan = tableValueOf(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(encoder::bitCast<std::uint64_t>(nan), encoder::bitCast<std::uint64_t>(std::strtod("nan", nullptr)));
  EXPECT_TRUE(std::isnan(tableValueOf(encoder::bitCast<float>(std::uint32_t{0xFFC00001}))));
}

TEST(RowText, WritesIntegersInPlainDecimal) {
  const std::string nl(platform::kNewline);
  AdbHeader header{};
  header.dword1 = std::numeric_limits<std::int32_t>::min();
  header.dword2 = -1;
  RowText row;
  formatAdbRow(row, std::numeric_limits<std::int32_t>::max(), "", header);
  EXPECT_EQ(row.view(), "2147483647,,,-2147483648,-1,0,0,0," + nl);
  header.dword1 = 0;
  header.dword2 = std::numeric_limits<std::int32_t>::max();
  // The same RowText is used again on purpose: the row must start afresh, with nothing left of the
  // longer one before it.
  formatAdbRow(row, 0, "", header);
  EXPECT_EQ(row.view(), "0,,,0,2147483647,0,0,0," + nl);
  AnimRecord record{};
  record.dword1 = 4294967295u;
  formatAnmRow(row, 2147483647, 1, record);
  EXPECT_EQ(valuesOf(row.view()).at(0), "2147483647");
  EXPECT_EQ(valuesOf(row.view()).at(3), "4294967295");
}

TEST(RowText, UnsignedAgreesWithToCharsAtEveryLengthAndBetween) {
  std::vector<std::uint32_t> values = {0, 1, 9, 10, 99, 100, 4294967295u, 4294967294u, 2147483648u};
  // p needs 64 bits: after 1000000000 it becomes 10000000000 and ends the loop, whereas in 32 bits
  // it would wrap to 1410065408 and go on.
  for (std::uint64_t p = 1; p <= 4294967295u; p *= 10) {
    for (const std::int64_t d : {-2, -1, 0, 1, 2}) {
      const std::int64_t v = static_cast<std::int64_t>(p) + d;
      if (v >= 0 && v <= 4294967295) values.push_back(static_cast<std::uint32_t>(v));
    }
  }
  std::mt19937 random(99);
  // Shifting by 0 to 31 bits spreads the values over all lengths; unshifted, nearly all of them
  // would have nine or ten digits.
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::uint32_t>(random()) >> (i % 32));
  AnimRecord record{};
  RowText row;
  for (const std::uint32_t v : values) {
    record.dword1 = v;
    // The last DWORD column gets the same value as the first, so both ends of the row are checked,
    // at indexes 3 and 28.
    record.dword7To18[11] = v;
    formatAnmRow(row, 1, 1, record);
    const std::vector<std::string> written = valuesOf(row.view());
    ASSERT_EQ(written.at(3), std::to_string(v));
    ASSERT_EQ(written.at(28), std::to_string(v));
  }
}

// Only a comma, a quote, a line feed or a carriage return brings quotes, and a quote inside is
// doubled: a lone quote becomes four, the outer pair around a doubled one. Spaces, tabs,
// semicolons, a leading = and bytes above 0x7F pass unchanged.
TEST(RowText, QuotesOnlyTextThatWouldBreakTheRow) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"walk", "walk,"},
      {"", ","},
      {"NA", "NA,"},
      {"=1+1", "=1+1,"},
      {" padded ", " padded ,"},
      {"\xE9t\xE9", "\xE9t\xE9,"},
      {"a,b", "\"a,b\","},
      {"say \"hi\"", "\"say \"\"hi\"\"\","},
      {"\"", "\"\"\"\","},
      {"line\nbreak", "\"line\nbreak\","},
      {"cr\rhere", "\"cr\rhere\","},
      {"semi;colon\ttab", "semi;colon\ttab,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textValue(c.text), c.written);
  }
}

// The header lines themselves are pinned by the end-to-end tests; here, that
// each names as many columns as a row holds values.
// The header lines that scripts read, as they stand, and one name a column.
TEST(TableHeaders, NameEveryColumn) {
  EXPECT_EQ(kAdbTableHeader, "ADB_ADB,FileName,Name,DWORD1,DWORD2,FLOAT3,FLOAT4,FLOAT5");
  EXPECT_EQ(kAnmTableHeader,
            "ADB_ANM,ADB_ADB,Name,DWORD1,DWORD2_1,DWORD2_2,DWORD2_3,DWORD2_4,DWORD2_5,DWORD3_1,DWORD3_2,DWORD3_3,"
            "DWORD3_4,DWORD3_5,DWORD4,DWORD5,FLOAT6,DWORD7,DWORD8,DWORD9,DWORD10,DWORD11,DWORD12,DWORD13,DWORD14,"
            "DWORD15,DWORD16,DWORD17,DWORD18");
  // A header line has no comma after its last name, unlike a row, so its commas number one less
  // than the columns.
  EXPECT_EQ(std::count(kAdbTableHeader.begin(), kAdbTableHeader.end(), ','), kAdbColumnCount - 1);
  EXPECT_EQ(std::count(kAnmTableHeader.begin(), kAnmTableHeader.end(), ','), kAnmColumnCount - 1);
}

TEST(FormatAdbRow, WritesTheWholeLine) {
  enc::HeaderValues values;
  values.name = "WALK";
  values.dword1 = -1;
  values.dword2 = 42;
  values.float3 = 30.0f;
  values.float4 = 0.5f;
  values.float5 = 1e6f;
  const std::string bytes = enc::encodeHeader(values);
  const AdbHeader header = decodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
  RowText row;
  formatAdbRow(row, 3, "walk", header);
  EXPECT_EQ(row.view(), "3,walk,WALK,-1,42,30,0.5,1e+06," + std::string(platform::kNewline));
  formatAdbRow(row, 4, "a,b", header);
  EXPECT_EQ(row.view().substr(0, 12), "4,\"a,b\",WALK");
}

TEST(FormatAnmRow, WritesTheWholeLine) {
  enc::RecordValues values;
  values.name = "RUN";
  values.dword1 = 0xFFFFFFFFu;
  // All bits set make each part of DWORD2 show its largest value: 3, 255, 15, 7 and 32767, that is
  // 2, 8, 4, 3 and 15 bits, 32 together.
  values.dword2 = 0xFFFFFFFFu;
  values.dword3 = enc::packBitFields(2, 3, 1, 1, 3);
  values.dword4 = 4;
  values.dword5 = 5;
  values.float6 = 3.14159265f;
  // Each value equals the number in its column's name, so a swapped or skipped column shows in the
  // expected line.
  for (std::uint32_t i = 0; i < 12; ++i) values.dword7To18[i] = 7 + i;
  const std::string bytes = enc::encodeRecord(values);
  const AnimRecord record = decodeRecord(reinterpret_cast<const unsigned char*>(bytes.data()));
  RowText row;
  formatAnmRow(row, 2, 1, record);
  EXPECT_EQ(row.view(),
            "2,1,RUN,4294967295,3,255,15,7,32767,2,3,1,1,3,4,5,3.14159,"
            "7,8,9,10,11,12,13,14,15,16,17,18," + std::string(platform::kNewline));
}

TEST(BaseNameOf, StopsAtTheFirstDot) {
  // The first dot counts, not the last, so walk.adb and walk.run.adb share the base walk, and .adb
  // gives an empty one. A comma stays in the base; quoting it is left to the row.
  const std::pair<const char*, const char*> cases[] = {
      {"walk.adb", "walk"}, {"walk.run.adb", "walk"}, {".adb", ""}, {"RUN.ADB", "RUN"}, {"a,b.adb", "a,b"}};
  for (const auto& [name, base] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(baseNameOf(name), base);
  }
}

}  // namespace
}  // namespace kestrum::testing
