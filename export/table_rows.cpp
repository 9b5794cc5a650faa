#include "export/table_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KESTRUM_NAME_BY_VECTOR 1
#else
#define KESTRUM_NAME_BY_VECTOR 0
#endif

#include "adb/little_endian.h"
#include "export/number_text.h"
#include "support/bit_scan.h"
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

char* cellUnsigned(char* end, std::uint32_t value) { return putDecimalCellBefore(end, value); }
char* cellSmall(char* end, std::uint32_t value) { return putSmallCellBefore(end, value); }
char* cellField(char* end, std::uint32_t value) { return putFieldCellBefore(end, value); }

char* cellSigned(char* end, std::int32_t value) {
  if (value >= 0) return putDecimalCellBefore(end, static_cast<std::uint32_t>(value));
  end[-1] = ',';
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

// Enclosed in double quotes, each double quote inside doubled: written in
// one pass from its end.
char* cellQuoted(char* end, std::string_view text) {
  end[-1] = ',';
  char* out = end - 1;
  *--out = '"';
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    *--out = c;
    if (c == '"') *--out = '"';
  }
  *--out = '"';
  return out;
}

// Written as it is, unless it holds a comma, a double quote, a CR or an LF:
// then it is quoted.
char* cellText(char* end, std::string_view text) {
  bool quoted = false;
  for (const char c : text) quoted |= kQuotes.breaksRow[static_cast<unsigned char>(c)];
  if (quoted) return cellQuoted(end, text);
  end[-1] = ',';
  char* begin = end - 1 - text.size();
  std::memcpy(begin, text.data(), text.size());
  return begin;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The high bit of each zero byte of w. Exact for the lowest zero byte; a
// byte above it may be marked too (the borrow), which no use below reads.
constexpr std::uint64_t zeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// The high bit of each byte of w that makes a text need quotes, exact for
// the lowest such byte as zeroBytes is.
constexpr std::uint64_t quotedBytes(std::uint64_t w) {
  return zeroBytes(w ^ (kOnes * ',')) | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\r')) |
         zeroBytes(w ^ (kOnes * '\n'));
}

// The index of the first byte that masks mark over a 16-byte field made of
// the words low and high; 16 if none.
std::size_t firstMarked(std::uint64_t low, std::uint64_t high) {
  if (low != 0) return static_cast<std::size_t>(lowestSetBit(low)) / 8;
  if (high != 0) return 8 + static_cast<std::size_t>(lowestSetBit(high)) / 8;
  return kNameSize;
}

// The cell of a record's name field: the name ends at its first zero byte,
// and needs quotes if a comma, a double quote, a CR or an LF comes before
// that (cellQuoted writes those). A plain name is put in place by one fixed
// copy of 16 bytes that ends where it ends. The field is read a word at a
// time (cellNameByWords), or where the CPU has SSE2 (every x86-64) as one
// vector whose compares give both marks at once; the two are held equal by
// the exhaustive check.
static_assert(kNameSize == 16, "two words, one vector");

char* plainName(char* end, const NameField& field, std::size_t length) {
  end[-1] = ',';
  char aligned[2 * kNameSize] = {};
  std::memcpy(aligned + kNameSize, field.data(), kNameSize);
  std::memcpy(end - 1 - kNameSize, aligned + length, kNameSize);
  return end - 1 - length;
}

[[maybe_unused]] char* cellNameByWords(char* end, const NameField& field) {
  const auto low = loadLittle<std::uint64_t>(field.data());
  const auto high = loadLittle<std::uint64_t>(field.data() + 8);
  const std::size_t length = firstMarked(zeroBytes(low), zeroBytes(high));
  if (firstMarked(quotedBytes(low), quotedBytes(high)) < length) {
    return cellQuoted(end, std::string_view(field.data(), length));
  }
  return plainName(end, field, length);
}

#if KESTRUM_NAME_BY_VECTOR
char* cellNameByVector(char* end, const NameField& field) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data()));
  const auto marks = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(marks('\0')));
  const auto quotes = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(marks(','), marks('"')), _mm_or_si128(marks('\r'), marks('\n')))));
  // Bit 16 stands for the end of the field: a name of 16 bytes.
  const auto length = static_cast<std::size_t>(lowestSetBit(zeros | (1u << kNameSize)));
  if ((quotes & ((1u << length) - 1)) != 0) return cellQuoted(end, std::string_view(field.data(), length));
  end[-1] = ',';
  alignas(16) char aligned[2 * kNameSize] = {};
  _mm_store_si128(reinterpret_cast<__m128i*>(aligned + kNameSize), bytes);
  std::memcpy(end - 1 - kNameSize, aligned + length, kNameSize);
  return end - 1 - length;
}
#endif

char* cellName(char* end, const NameField& field) {
#if KESTRUM_NAME_BY_VECTOR
  return cellNameByVector(end, field);
#else
  return cellNameByWords(end, field);
#endif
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

const char* RowText::indexCells(std::uint32_t recordIndex, int fileIndex, std::size_t& length) {
  if (fileIndex == file_ && recordIndex == record_ + 1 && record_ != 0 && recordIndex != 0) {
    // The next number: the trailing nines become zeros, the digit before
    // them goes up by one, or a new first digit 1 comes before them.
    std::size_t at = recordLast_;
    while (at >= indexesBegin_ && indexes_[at] == '9') indexes_[at--] = '0';
    if (at < indexesBegin_) {
      indexes_[at] = '1';
      indexesBegin_ = at;
    } else {
      ++indexes_[at];
    }
  } else {
    char* const cellsEnd = indexes_ + kIndexRoom;
    char* const file = cellSigned(cellsEnd, fileIndex);
    recordLast_ = static_cast<std::size_t>(file - indexes_) - 2;
    indexesBegin_ = static_cast<std::size_t>(cellUnsigned(file, recordIndex) - indexes_);
    file_ = fileIndex;
  }
  record_ = recordIndex;
  length = kIndexRoom - indexesBegin_;
  return indexes_ + indexesBegin_;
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
    p = cellField(p, fields[4]);  // 15 bits
    p = cellSmall(p, fields[3]);
    p = cellSmall(p, fields[2]);
    p = cellSmall(p, fields[1]);
    p = cellSmall(p, fields[0]);
  }
  p = cellUnsigned(p, record.dword1);
  p = cellName(p, record.name);
  // Both indexes in one fixed copy, from the end of their room.
  std::size_t length;
  const char* indexes = row.indexCells(recordIndex, fileIndex, length);
  static_assert(RowText::kIndexRoom <= 2 * kNumberCell, "the copy stays within the indexes' room");
  std::memcpy(p - RowText::kIndexRoom, indexes + length - RowText::kIndexRoom, RowText::kIndexRoom);
  row.setBegin(p - length);
}

std::string_view baseNameOf(std::string_view fileName) {
  return fileName.substr(0, fileName.find('.'));
}

}  // namespace kestrum
