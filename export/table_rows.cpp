#include "export/table_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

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

bool needsQuotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Each put writes one value and its comma at out, which has room for it,
// and returns the end of what it wrote.
char* putUnsigned(char* out, std::uint32_t value) {
  out = writeDecimal(out, value);
  *out = ',';
  return out + 1;
}

char* putSigned(char* out, std::int64_t value) {
  if (value >= 0 && value <= UINT32_MAX) return putUnsigned(out, static_cast<std::uint32_t>(value));
  if (value < 0 && value >= -static_cast<std::int64_t>(UINT32_MAX)) {
    *out = '-';
    return putUnsigned(out + 1, static_cast<std::uint32_t>(-value));
  }
  out = std::to_chars(out, out + kNumberRoom, value).ptr;
  *out = ',';
  return out + 1;
}

char* putFloat(char* out, float value) {
  if (std::isnan(value)) {
    out = std::copy_n("nan", 3, out);
  } else if (std::isinf(value)) {
    out = value < 0 ? std::copy_n("-inf", 4, out) : std::copy_n("inf", 3, out);
  } else {
    out = writeGeneral6(out, value);
  }
  *out = ',';
  return out + 1;
}

// Room that putText needs: quoted, every byte may double, plus two quotes and the comma.
constexpr std::size_t textRoom(std::size_t size) { return 2 * size + 3; }

char* putText(char* out, std::string_view text) {
  if (!needsQuotes(text)) {
    out = std::copy(text.begin(), text.end(), out);
  } else {
    *out++ = '"';
    for (const char c : text) {
      if (c == '"') *out++ = '"';
      *out++ = c;
    }
    *out++ = '"';
  }
  *out = ',';
  return out + 1;
}

// A name field's text: as putText, but the unquoted case copies the whole
// field at once and keeps only the text (the room has space for the field).
char* putName(char* out, const NameField& field) {
  const std::string_view text = nameText(field);
  if (needsQuotes(text)) return putText(out, text);
  std::memcpy(out, field.data(), kNameSize);
  out += text.size();
  *out = ',';
  return out + 1;
}

char* putNewline(char* out) { return std::copy(platform::kNewline.begin(), platform::kNewline.end(), out); }

constexpr std::size_t kNewlineRoom = 2;
// Two indexes, the name, then a number for every other column.
constexpr std::size_t kAnmRowRoom = 2 * kNumberRoom + textRoom(kNameSize) +
                                    (kAnmColumnCount - 3) * kNumberRoom + kNewlineRoom;

}  // namespace

RowText::RowText() : text_(512, '\0') {}

void RowText::grow(std::size_t n) { text_.resize(std::max(2 * text_.size(), size_ + n)); }

void formatAdbRow(RowText& row, int fileIndex, std::string_view baseName, const AdbHeader& header) {
  row.clear();
  char* out = row.reserve(textRoom(baseName.size()) + textRoom(kNameSize) + 6 * kNumberRoom + kNewlineRoom);
  out = putSigned(out, fileIndex);
  out = putText(out, baseName);
  out = putName(out, header.name);
  out = putSigned(out, header.dword1);
  out = putSigned(out, header.dword2);
  out = putFloat(out, header.float3);
  out = putFloat(out, header.float4);
  out = putFloat(out, header.float5);
  row.advance(putNewline(out));
}

// The hot path: one reservation for the longest possible row, then every
// value written straight behind the last.
void formatAnmRow(RowText& row, std::int64_t recordIndex, int fileIndex, const AnimRecord& record) {
  row.clear();
  char* out = row.reserve(kAnmRowRoom);
  out = putSigned(out, recordIndex);
  out = putSigned(out, fileIndex);
  out = putName(out, record.name);
  out = putUnsigned(out, record.dword1);
  for (const std::uint32_t field : splitBitFields(record.dword2)) out = putUnsigned(out, field);
  for (const std::uint32_t field : splitBitFields(record.dword3)) out = putUnsigned(out, field);
  out = putUnsigned(out, record.dword4);
  out = putUnsigned(out, record.dword5);
  out = putFloat(out, record.float6);
  for (const std::uint32_t word : record.dword7To18) out = putUnsigned(out, word);
  row.advance(putNewline(out));
}

std::string_view baseNameOf(std::string_view fileName) {
  return fileName.substr(0, fileName.find('.'));
}

}  // namespace kestrum
