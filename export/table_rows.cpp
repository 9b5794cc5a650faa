#include "export/table_rows.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/platform.h"

namespace kestrum {

const std::string_view kAdbTableHeader = "ADB_ADB,FileName,Name,DWORD1,DWORD2,FLOAT3,FLOAT4,FLOAT5";
const std::string_view kAnmTableHeader =
    "ADB_ANM,ADB_ADB,Name,DWORD1,DWORD2_1,DWORD2_2,DWORD2_3,DWORD2_4,DWORD2_5,"
    "DWORD3_1,DWORD3_2,DWORD3_3,DWORD3_4,DWORD3_5,DWORD4,DWORD5,FLOAT6,"
    "DWORD7,DWORD8,DWORD9,DWORD10,DWORD11,DWORD12,DWORD13,DWORD14,DWORD15,"
    "DWORD16,DWORD17,DWORD18";

namespace {

// Longest number text: "-9223372036854775808" or "-1.17549e-38", with room to spare.
constexpr std::size_t kNumberRoom = 32;

template <typename T>
void appendNumber(std::string& out, T value) {
  char digits[kNumberRoom];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
  out.push_back(',');
}

bool needsQuotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

RowText::RowText() { text_.reserve(512); }

void RowText::addSigned(std::int64_t value) { appendNumber(text_, value); }

void RowText::addUnsigned(std::uint32_t value) { appendNumber(text_, value); }

void RowText::addFloat(float value) {
  if (std::isnan(value)) {
    text_.append("nan,");
  } else if (std::isinf(value)) {
    text_.append(value < 0 ? "-inf," : "inf,");
  } else {
    char digits[kNumberRoom];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    text_.append(digits, r.ptr);
    text_.push_back(',');
  }
}

void RowText::addText(std::string_view text) {
  if (!needsQuotes(text)) {
    text_.append(text);
  } else {
    text_.push_back('"');
    for (const char c : text) {
      if (c == '"') text_.push_back('"');
      text_.push_back(c);
    }
    text_.push_back('"');
  }
  text_.push_back(',');
}

void RowText::endLine() { text_.append(platform::kNewline); }

void formatAdbRow(RowText& row, int fileIndex, std::string_view baseName, const AdbHeader& header) {
  row.clear();
  row.addSigned(fileIndex);
  row.addText(baseName);
  row.addText(nameText(header.name));
  row.addSigned(header.dword1);
  row.addSigned(header.dword2);
  row.addFloat(header.float3);
  row.addFloat(header.float4);
  row.addFloat(header.float5);
  row.endLine();
}

void formatAnmRow(RowText& row, std::int64_t recordIndex, int fileIndex, const AnimRecord& record) {
  row.clear();
  row.addSigned(recordIndex);
  row.addSigned(fileIndex);
  row.addText(nameText(record.name));
  row.addUnsigned(record.dword1);
  for (const std::uint32_t field : splitBitFields(record.dword2)) row.addUnsigned(field);
  for (const std::uint32_t field : splitBitFields(record.dword3)) row.addUnsigned(field);
  row.addUnsigned(record.dword4);
  row.addUnsigned(record.dword5);
  row.addFloat(record.float6);
  for (const std::uint32_t word : record.dword7To18) row.addUnsigned(word);
  row.endLine();
}

std::string_view baseNameOf(std::string_view fileName) {
  return fileName.substr(0, fileName.find('.'));
}

}  // namespace kestrum
