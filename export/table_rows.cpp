#include "export/table_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "export/number_text.h"
#include "platform/platform.h"

namespace kestrum {

const std::string_view kAdbTableHeader = "ADB_ADB,FileName,Name,DWORD1,DWORD2,FLOAT3,FLOAT4,FLOAT5";
const std::string_view kAnmTableHeader =
    "ADB_ANM,ADB_ADB,Name,DWORD1,DWORD2_1,DWORD2_2,DWORD2_3,DWORD2_4,DWORD2_5,"
    "DWORD3_1,DWORD3_2,DWORD3_3,DWORD3_4,DWORD3_5,DWORD4,DWORD5,FLOAT6,"
    "DWORD7,DWORD8,DWORD9,DWORD10,DWORD11,DWORD12,DWORD13,DWORD14,DWORD15,"
    "DWORD16,DWORD17,DWORD18";

namespace {

// The bytes that make a text need quotes: a comma, a double quote, CR and LF.
struct QuoteTable {
  bool breaksRow[256];
};

constexpr QuoteTable makeQuoteTable() {
  QuoteTable t{};
  t.breaksRow[static_cast<unsigned char>(',')] = true;
  t.breaksRow[static_cast<unsigned char>('"')] = true;
  t.breaksRow[static_cast<unsigned char>('\r')] = true;
  t.breaksRow[static_cast<unsigned char>('\n')] = true;
  return t;
}

constexpr QuoteTable kQuotes = makeQuoteTable();

// A row is written from its end backwards: each cell below is one value and
// the comma after it, written so that they end at end; it returns where the
// value begins, which is where the value before it ends.

char* cellUnsigned(char* end, std::uint32_t value) {
  end[-1] = ',';
  return putDecimalBefore(end - 1, value);
}

char* cellSmall(char* end, std::uint32_t value) {
  end[-1] = ',';
  return putSmallBefore(end - 1, value);
}

char* cellSigned(char* end, std::int32_t value) {
  end[-1] = ',';
  if (value >= 0) return putDecimalBefore(end - 1, static_cast<std::uint32_t>(value));
  // The magnitude of every int32, INT32_MIN included, fits in 32 unsigned bits.
  char* begin = putDecimalBefore(end - 1, 0u - static_cast<std::uint32_t>(value));
  *--begin = '-';
  return begin;
}

char* cellFloat(char* end, float value) {
  end[-1] = ',';
  return putFloatBefore(end - 1, value);
}

// Room for a cell of a number, and for a cell of a text of size bytes: quoted,
// every byte may double, plus two quotes and the comma.
constexpr std::size_t kNumberCell = kLongestNumber + 1;
constexpr std::size_t textRoom(std::size_t size) { return 2 * size + 3; }

// Written as it is, unless it holds a comma, a double quote, a CR or an LF:
// then it is enclosed in double quotes, each double quote inside doubled.
char* cellText(char* end, std::string_view text) {
  bool quoted = false;
  for (const char c : text) quoted |= kQuotes.breaksRow[static_cast<unsigned char>(c)];
  end[-1] = ',';
  if (!quoted) {
    char* begin = end - 1 - text.size();
    std::memcpy(begin, text.data(), text.size());
    return begin;
  }
  const auto quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
  char* begin = end - 1 - (text.size() + quotes + 2);
  char* out = begin;
  *out++ = '"';
  for (const char c : text) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out = '"';
  return begin;
}

char* putNewline(char* end) {
  char* begin = end - platform::kNewline.size();
  std::memcpy(begin, platform::kNewline.data(), platform::kNewline.size());
  return begin;
}

// Two indexes, the name, then a number for every other column.
constexpr std::size_t kAnmRowRoom =
    2 * kNumberCell + textRoom(kNameSize) + (kAnmColumnCount - 3) * kNumberCell + platform::kNewline.size();

}  // namespace

char* RowText::roomEndingAt(std::size_t size) {
  // The writers may touch up to kScribbleRoom bytes before the end they write at.
  if (text_.size() < size + kScribbleRoom) text_.resize(size + kScribbleRoom);
  return &text_[0] + text_.size();
}

void formatAdbRow(RowText& row, int fileIndex, std::string_view baseName, const AdbHeader& header) {
  char* p = row.roomEndingAt(textRoom(baseName.size()) + textRoom(kNameSize) + (kAdbColumnCount - 2) * kNumberCell +
                             platform::kNewline.size());
  p = putNewline(p);
  p = cellFloat(p, header.float5);
  p = cellFloat(p, header.float4);
  p = cellFloat(p, header.float3);
  p = cellSigned(p, header.dword2);
  p = cellSigned(p, header.dword1);
  p = cellText(p, nameText(header.name));
  p = cellText(p, baseName);
  p = cellSigned(p, fileIndex);
  row.setBegin(p);
}

// The hot path: every value written straight before the one after it, the
// packed fields' small ranges from a table.
void formatAnmRow(RowText& row, std::uint32_t recordIndex, int fileIndex, const AnimRecord& record) {
  char* p = row.roomEndingAt(kAnmRowRoom);
  p = putNewline(p);
  // DWORD18 down to DWORD7, spelt out: each write then has its own place in
  // the code, with no loop around it.
  const std::array<std::uint32_t, kTrailingDwordCount>& words = record.dword7To18;
  p = cellUnsigned(p, words[11]);
  p = cellUnsigned(p, words[10]);
  p = cellUnsigned(p, words[9]);
  p = cellUnsigned(p, words[8]);
  p = cellUnsigned(p, words[7]);
  p = cellUnsigned(p, words[6]);
  p = cellUnsigned(p, words[5]);
  p = cellUnsigned(p, words[4]);
  p = cellUnsigned(p, words[3]);
  p = cellUnsigned(p, words[2]);
  p = cellUnsigned(p, words[1]);
  p = cellUnsigned(p, words[0]);
  p = cellFloat(p, record.float6);
  p = cellUnsigned(p, record.dword5);
  p = cellUnsigned(p, record.dword4);
  for (const std::uint32_t word : {record.dword3, record.dword2}) {
    const std::array<std::uint32_t, kPackedFieldCount> fields = splitBitFields(word);
    p = cellUnsigned(p, fields[4]);  // 15 bits
    p = cellSmall(p, fields[3]);
    p = cellSmall(p, fields[2]);
    p = cellSmall(p, fields[1]);
    p = cellSmall(p, fields[0]);
  }
  p = cellUnsigned(p, record.dword1);
  p = cellText(p, nameText(record.name));
  p = cellSigned(p, fileIndex);
  p = cellUnsigned(p, recordIndex);
  row.setBegin(p);
}

std::string_view baseNameOf(std::string_view fileName) {
  return fileName.substr(0, fileName.find('.'));
}

}  // namespace kestrum
