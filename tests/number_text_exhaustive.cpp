// Checks the table's number text for every one of the 2^32 values, each
// against its plain twin: the integer writers (alone and as cells) against
// std::to_chars, the bit scans and the digit count against their portable
// ways, the float writer (each bit pattern) against printf's %g, the packed
// fields' writers against to_chars, and whole rows of both tables, built
// from the end backwards, against rows put together front to back by the
// plain twins, with each value in every column it can take, each name field
// of a kind the value picks, and the row's indexes counted up from the row
// before. On all cores; takes minutes: ctest runs a sample of every 4099th
// value, and -DKESTRUM_EXHAUSTIVE=ON adds the whole check (ctest -L exhaustive).
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adb/adb_format.h"
#include "export/number_text.h"
#include "export/table_rows.h"
#include "support/bit_scan.h"
#include "platform/platform.h"
#include "tests/adb_encoder.h"
#include "tests/reference_text.h"

namespace {

using kestrum::BackwardText;

std::string plainDecimal(std::int64_t v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string plainFloat(std::uint32_t bits) { return kestrum::testing::printfFloatOfBits(bits); }

std::string plainText(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::uint32_t rotate(std::uint32_t v, int by) { return v << by | v >> (32 - by); }

// Names of every kind the row writer treats apart: plain, empty, full
// length, quoted for a comma, a double quote or a line break.
const char* const kNames[] = {"walk", "", "ABCDEFGHIJKLMNOP", "a,b", "say \"hi\"", "cr\rlf\n", "\"\"\"\"", "x"};

// A name field whose 16 bytes b picks two bits each: a plain byte, a zero
// byte, or one that makes the text need quotes (the alternate positions
// take other ones). Over all b, every pattern of ends and quoted bytes.
kestrum::NameField nameFieldOfBits(std::uint32_t b) {
  static const char kEven[] = {'a', '\0', ',', '\r'};
  static const char kOdd[] = {'\xff', '\0', '"', '\n'};
  kestrum::NameField field{};
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = (i % 2 == 0 ? kEven : kOdd)[(b >> (2 * i)) & 3];
  return field;
}

kestrum::NameField nameField(std::uint32_t pick) {
  kestrum::NameField field{};
  const std::string_view name = kNames[pick % 8];
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

// What is wrong with the texts for b; empty when nothing is.
std::string check(std::uint32_t b, kestrum::RowText& row) {
  char buffer[BackwardText::kReach];
  char* const end = buffer + sizeof buffer;
  const std::string decimal = plainDecimal(b);
  if (std::string_view(kestrum::putDecimalBefore(end, b), decimal.size()) != decimal ||
      kestrum::putDecimalBefore(end, b) != end - decimal.size()) {
    return "decimal " + decimal;
  }
  const std::string cell = decimal + ",";
  const auto isCell = [&](const char* begin) { return std::string_view(begin, static_cast<std::size_t>(end - begin)) == cell; };
  if (!isCell(kestrum::putDecimalCellBefore(end, b))) return "decimal cell " + decimal;
  if (b < 256) {
    const char* begin = kestrum::putSmallBefore(end, b);
    if (std::string_view(begin, static_cast<std::size_t>(end - begin)) != decimal) return "small " + decimal;
    if (!isCell(kestrum::putSmallCellBefore(end, b))) return "small cell " + decimal;
  }
  if (b < 1000000 && !isCell(kestrum::putFieldCellBefore(end, b))) return "field cell " + decimal;
  if (kestrum::number_text::digitCount(b) != kestrum::number_text::digitCountPortable(b)) return "digit count " + decimal;
  if (b != 0 && static_cast<int>(kestrum::highestSetBit(b)) != kestrum::highestSetBitPortable(b)) {
    return "highest bit " + decimal;
  }
  for (const std::uint64_t word : {std::uint64_t{b}, std::uint64_t{rotate(b, 11)} << 32 | b,
                                   std::uint64_t{b} << 32}) {
    if (word != 0 && kestrum::lowestSetBit(word) != kestrum::lowestSetBitPortable(word)) {
      return "lowest bit " + decimal;
    }
  }
  const std::string floatText = plainFloat(b);
  const char* floatBegin = kestrum::putFloatBefore(end, kestrum::encoder::bitCast<float>(b));
  if (std::string_view(floatBegin, static_cast<std::size_t>(end - floatBegin)) != floatText) {
    return "float bits " + decimal + ": " + std::string(floatBegin, static_cast<const char*>(end)) + ", printf writes " + floatText;
  }

  // An ADB_ANM row: each column gets a value that runs through all 2^32 as b
  // does (a rotation or an exclusive or is a bijection), its neighbours other
  // widths; FLOAT6 is b's own bit pattern.
  kestrum::AnimRecord record{};
  record.name = nameFieldOfBits(b);
  record.dword1 = b;
  record.dword2 = rotate(b, 7);
  record.dword3 = b ^ 0x9E3779B9u;
  record.dword4 = rotate(b, 13);
  record.dword5 = ~b;
  record.float6 = kestrum::encoder::bitCast<float>(b);
  for (std::uint32_t i = 0; i < kestrum::kTrailingDwordCount; ++i) record.dword7To18[i] = rotate(b, static_cast<int>(i) + 1) ^ (i * 0x01010101u);
  const std::uint32_t recordIndex = (b ^ 0x5555u) & 0x7FFFFFFFu;
  const int fileIndex = static_cast<int>(rotate(b, 3) & 0x7FFFFFFFu);
  kestrum::formatAnmRow(row, recordIndex, fileIndex, record);
  std::string anm = plainDecimal(recordIndex) + "," + plainDecimal(fileIndex) + "," +
                    plainText(kestrum::nameText(record.name)) + "," + plainDecimal(record.dword1) + ",";
  for (const std::uint32_t word : {record.dword2, record.dword3}) {
    for (const std::uint32_t field : kestrum::splitBitFields(word)) anm += plainDecimal(field) + ",";
  }
  anm += plainDecimal(record.dword4) + "," + plainDecimal(record.dword5) + "," + floatText + ",";
  for (const std::uint32_t word : record.dword7To18) anm += plainDecimal(word) + ",";
  anm += kestrum::platform::kNewline;
  if (row.view() != anm) return "ADB_ANM row for " + decimal + ": " + std::string(row.view()) + " not " + anm;
  // The next record of the same file: its number counted up as text.
  if (recordIndex != 0xFFFFFFFFu) {
    kestrum::formatAnmRow(row, recordIndex + 1, fileIndex, record);
    const std::string indexes = plainDecimal(recordIndex + 1) + "," + plainDecimal(fileIndex) + ",";
    if (row.view().substr(0, indexes.size()) != indexes || row.view().substr(indexes.size()) !=
                                                                std::string_view(anm).substr(anm.find(',', anm.find(',') + 1) + 1)) {
      return "ADB_ANM row after " + decimal + ": " + std::string(row.view());
    }
  }

  // An ADB_ADB row: the signed columns through every int32.
  kestrum::AdbHeader header{};
  header.name = nameField(b >> 9);
  header.dword1 = static_cast<std::int32_t>(b);
  header.dword2 = static_cast<std::int32_t>(rotate(b, 17));
  header.float3 = header.float4 = header.float5 = kestrum::encoder::bitCast<float>(b);
  const std::string_view baseName = kNames[(b >> 13) % 8];
  kestrum::formatAdbRow(row, fileIndex, baseName, header);
  const std::string adb = plainDecimal(fileIndex) + "," + plainText(baseName) + "," +
                          plainText(kestrum::nameText(header.name)) + "," + plainDecimal(header.dword1) + "," +
                          plainDecimal(header.dword2) + "," + floatText + "," + floatText + "," + floatText + "," +
                          std::string(kestrum::platform::kNewline);
  if (row.view() != adb) return "ADB_ADB row for " + decimal + ": " + std::string(row.view()) + " not " + adb;
  return "";
}

}  // namespace

// Usage: number_text_exhaustive [--stride=N] [--from=B] [--to=B]
// Checks every value from B to B (all of 0 to 2^32 - 1 by default), or every
// N-th of them: a sample for slow machines and emulators.
bool parseOption(const char* arg, const char* name, std::uint64_t& value) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0) return false;
  char* end = nullptr;
  value = std::strtoull(arg + length, &end, 0);
  return end != arg + length && *end == '\0';
}

int main(int argc, char** argv) {
  std::uint64_t stride = 1;
  std::uint64_t from = 0;
  std::uint64_t to = 0xFFFFFFFFu;
  for (int i = 1; i < argc; ++i) {
    if (!parseOption(argv[i], "--stride=", stride) && !parseOption(argv[i], "--from=", from) &&
        !parseOption(argv[i], "--to=", to)) {
      std::fprintf(stderr, "usage: number_text_exhaustive [--stride=N] [--from=B] [--to=B]\n");
      return 2;
    }
  }
  if (stride == 0 || to > 0xFFFFFFFFu || from > to) {
    std::fprintf(stderr, "number_text_exhaustive: the stride must be positive and 0 <= from <= to < 2^32\n");
    return 2;
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> checked{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([=, &mismatches, &checked] {
      kestrum::RowText row;
      std::uint64_t count = 0;
      for (std::uint64_t b = from + t * stride; b <= to; b += threads * stride) {
        const std::string problem = check(static_cast<std::uint32_t>(b), row);
        if (!problem.empty() && mismatches++ < 10) std::printf("%s\n", problem.c_str());
        ++count;
      }
      checked += count;
    });
  }
  for (std::thread& w : workers) w.join();
  std::printf("%llu mismatches in %llu integers, float bit patterns and rows\n",
              static_cast<unsigned long long>(mismatches.load()), static_cast<unsigned long long>(checked.load()));
  return mismatches == 0 ? 0 : 1;
}
