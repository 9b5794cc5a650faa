// The text of the two export tables: their header lines and their rows.
// Every value is followed by a comma, the last one too; numbers never depend
// on the locale.
#ifndef KESTRUM_EXPORT_TABLE_ROWS_H
#define KESTRUM_EXPORT_TABLE_ROWS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "adb/adb_format.h"

namespace kestrum {

// Header lines, without their line end.
extern const std::string_view kAdbTableHeader;
extern const std::string_view kAnmTableHeader;
// Values in a data row of each table.
constexpr int kAdbColumnCount = 8;
constexpr int kAnmColumnCount = 29;

// One table line under construction. Its storage is kept from line to line,
// so building rows allocates nothing once it has grown to the longest line;
// values are written straight into it.
class RowText {
 public:
  RowText();

  void clear() { size_ = 0; }

  std::string_view view() const { return std::string_view(text_.data(), size_); }

  // Room for at least n more bytes; returns where they go.
  char* reserve(std::size_t n) {
    if (text_.size() - size_ < n) grow(n);
    return &text_[size_];
  }
  // The line now ends at end, a pointer into the room last reserved.
  void advance(const char* end) { size_ = static_cast<std::size_t>(end - text_.data()); }

 private:
  void grow(std::size_t n);

  std::string text_;  // storage; only the first size_ bytes are the line
  std::size_t size_ = 0;
};

// The complete ADB_ADB line of a file and the ADB_ANM line of a record,
// each value followed by its comma. Integers are plain decimal; floats are in
// general notation with six significant digits, as printf's %g writes them,
// and nan, inf or -inf where they are not finite. A text is written as it is
// unless it holds a comma, a double quote, a CR or an LF: then it is enclosed
// in double quotes, each double quote inside doubled.
void formatAdbRow(RowText& row, int fileIndex, std::string_view baseName, const AdbHeader& header);
void formatAnmRow(RowText& row, std::int64_t recordIndex, int fileIndex, const AnimRecord& record);

// A file name up to, not including, its first '.'.
std::string_view baseNameOf(std::string_view fileName);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_TABLE_ROWS_H
