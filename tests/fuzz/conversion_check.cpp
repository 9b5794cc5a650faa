/*
 * Converts the given bytes into two in-memory strings, then reads the same bytes again with small
 * helpers of its own and compares the two readings. The stop reason and the counts are checked
 * first, then the single ADB_ADB row, then the ADB_ANM rows one by one against the records at
 * their offsets. The first mismatch ends the check and is returned as text, so later checks may
 * rely on what earlier ones settled.
 */
#include "tests/fuzz/conversion_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "adb/byte_source.h"
#include "export/line_sink.h"
#include "export/table_rows.h"
#include "export/file_conversion.h"
#include "platform/platform.h"
#include "tests/reference_text.h"

namespace kestrum::fuzz {

namespace {

// Read straight from the bytes, without the decoder under test.
std::uint32_t wordAt(const std::uint8_t* p) {
  // Low byte first: 01 02 00 00 gives 513. The casts come before the shifts because a byte would
  // otherwise promote to signed int, and one of 0x80 or more shifted by 24 does not fit there.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string nameAt(const std::uint8_t* p) {
  // A name that fills all 16 bytes has no terminating zero, so the length limit must be tested
  // before p[n] is read.
  std::size_t n = 0;
  while (n < 16 && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string floatTextAt(const std::uint8_t* p) { return testing::printfFloatOfBits(wordAt(p)); }

// Splits one row at pos into its values: each plain or enclosed in double
// quotes with inner quotes doubled, each followed by a comma, then the line
// end. False when the text is not such a row.
bool parseRow(std::string_view text, std::size_t& pos, std::vector<std::string>& values) {
  values.clear();
  const std::string_view newline = platform::kNewline;
  // At the end of the text substr is empty and so differs from the newline; the body then runs and
  // the comma check returns false, which is how an unfinished row is refused.
  while (text.substr(pos, newline.size()) != newline) {
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos >= text.size()) return false;
        if (text[pos] == '"') {
          // A doubled quote is one quote of the value, and a single one closes it: "a""b" reads as
          // a"b.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            value.push_back('"');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        value.push_back(text[pos++]);
      }
    } else {
      // A bare value stops at a quote or line break too, so a value that needed quoting but was
      // written without it fails the comma check.
      while (pos < text.size() && text[pos] != ',' && text[pos] != '"' && text[pos] != '\r' &&
             text[pos] != '\n') {
        value.push_back(text[pos++]);
      }
    }
    if (pos >= text.size() || text[pos] != ',') return false;
    ++pos;
    values.push_back(std::move(value));
  }
  pos += newline.size();
  return true;
}

// Shift and mask of each field of a packed word, from the top bits down.
constexpr std::pair<int, std::uint32_t> kPackedFields[] = {{30, 0x3u}, {22, 0xFFu}, {18, 0xFu}, {15, 0x7u}, {0, 0x7FFFu}};

std::string describe(const char* what, std::size_t row, const std::string& got, const std::string& want) {
  return std::string(what) + " in row " + std::to_string(row) + ": got \"" + got + "\", want \"" + want + "\"";
}

}  // namespace

std::string checkConversion(const std::uint8_t* data, std::size_t size) {
  std::string adb;
  std::string anm;
  ExportTables tables{LineSink(adb), LineSink(anm)};
  // The base name comes from the bytes too, so that quoting it is fuzzed.
  const std::string baseName =
      size >= 24 ? std::string(reinterpret_cast<const char*>(data) + 8, 16) : std::string("seed");
  ByteSource source(data, size);
  const Conversion conversion = convertAdbStream(source, baseName, 1, tables);
  const Stop result = conversion.why.stop;

  if (size < kHeaderSize) {
    if (result != Stop::kCompleted || !adb.empty() || !anm.empty()) return "rows from a short file";
    return "";
  }
  const std::int32_t count = static_cast<std::int32_t>(wordAt(data + 4));
  // The early return above keeps this subtraction from wrapping. The division drops a partial last
  // record: a count of 3 with two and a half records present expects 2 rows and kFileCutShort.
  const std::size_t present = (size - kHeaderSize) / kRecordSize;
  const std::size_t expectedRows = count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), present);
  const Stop expectedResult =
      count > 0 && static_cast<std::size_t>(count) > present ? Stop::kFileCutShort : Stop::kCompleted;
  if (result != expectedResult) return "wrong result";
  if (conversion.file.recordsAnnounced != count ||
      conversion.file.recordsConverted != static_cast<std::int64_t>(expectedRows)) {
    return "wrong counts";
  }

  std::vector<std::string> v;
  std::size_t pos = 0;
  if (!parseRow(adb, pos, v) || pos != adb.size()) return "ADB_ADB is not one row";
  if (v.size() != static_cast<std::size_t>(kAdbColumnCount)) return "ADB_ADB row has " + std::to_string(v.size()) + " values";
  // baseName holds all 16 bytes from offset 8, zeros included, while nameAt cuts the same bytes at
  // the first zero.
  const std::string adbWant[] = {"1",
                                 baseName,
                                 nameAt(data + 8),
                                 std::to_string(static_cast<std::int32_t>(wordAt(data + 24))),
                                 std::to_string(static_cast<std::int32_t>(wordAt(data + 28))),
                                 floatTextAt(data + 32),
                                 floatTextAt(data + 36),
                                 floatTextAt(data + 40)};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != adbWant[i]) return describe("ADB_ADB value", 1, v[i], adbWant[i]);
  }

  pos = 0;
  std::size_t rows = 0;
  while (pos < anm.size()) {
    if (!parseRow(anm, pos, v)) return "ADB_ANM row " + std::to_string(rows + 1) + " does not parse";
    ++rows;
    // Must come before r is formed: expectedRows never exceeds the whole records present, so r
    // stays within data.
    if (rows > expectedRows) return "more ADB_ANM rows than the bytes hold";
    if (v.size() != static_cast<std::size_t>(kAnmColumnCount)) {
      return "ADB_ANM row " + std::to_string(rows) + " has " + std::to_string(v.size()) + " values";
    }
    const std::uint8_t* r = data + kHeaderSize + kRecordSize * (rows - 1);
    std::vector<std::string> want = {std::to_string(rows), "1", nameAt(r), std::to_string(wordAt(r + 16))};
    for (const std::size_t at : {20u, 24u}) {
      const std::uint32_t word = wordAt(r + at);
      // The five fields cover all 32 bits without overlap: 0x408E0005 gives 1, 2, 3, 4 and 5.
      for (const auto& [shift, mask] : kPackedFields) want.push_back(std::to_string((word >> shift) & mask));
    }
    want.push_back(std::to_string(wordAt(r + 28)));
    want.push_back(std::to_string(wordAt(r + 32)));
    want.push_back(floatTextAt(r + 36));
    for (std::size_t at = 40; at < kRecordSize; at += 4) want.push_back(std::to_string(wordAt(r + at)));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] != want[i]) return describe("ADB_ANM value", rows, v[i], want[i]);
    }
  }
  // The loop stops only on surplus rows; missing ones show up here.
  if (rows != expectedRows) return "ADB_ANM has " + std::to_string(rows) + " rows, want " + std::to_string(expectedRows);
  return "";
}

}  // namespace kestrum::fuzz
