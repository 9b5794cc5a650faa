// The text of the two export tables: their header lines and their rows.
// Every value is followed by a comma, the last one too; numbers never depend
// on the locale.
#ifndef KESTRUM_EXPORT_TABLE_ROWS_H
#define KESTRUM_EXPORT_TABLE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adb/adb_format.h"
#include "export/number_text.h"

namespace kestrum {

// Header lines, without their line end.
extern const std::string_view kAdbTableHeader;
extern const std::string_view kAnmTableHeader;
// Values in a data row of each table.
constexpr int kAdbColumnCount = 8;
constexpr int kAnmColumnCount = 29;

// One table line under construction, written from its end backwards into
// storage kept from line to line: building rows allocates nothing once it has
// grown to the longest line.
class RowText {
 public:
  // The end of room for a line of up to size bytes, to be written backwards
  // from there.
  char* roomEndingAt(std::size_t size) { return text_.endOfRoomFor(size); }
  // The line is now [begin, the end of the room), which begin must lie in.
  void setBegin(const char* begin) { line_ = text_.from(begin); }

  std::string_view view() const { return line_; }

  // The two index cells that begin an ADB_ANM row, "recordIndex,fileIndex,",
  // as the last length bytes of kIndexRoom: the record's number counted up
  // as text from the row before when it follows that one in the same file.
  static constexpr std::size_t kIndexRoom = 24;
  const char* indexCells(std::uint32_t recordIndex, int fileIndex, std::size_t& length);

 private:
  BackwardText text_;
  std::string_view line_;
  char indexes_[kIndexRoom] = {};
  std::size_t indexesBegin_ = kIndexRoom;  // the cells are [indexesBegin_, kIndexRoom)
  std::size_t recordLast_ = 0;             // the last digit of the record's number
  std::uint32_t record_ = 0;
  int file_ = 0;
};

// The complete ADB_ADB line of a file and the ADB_ANM line of a record,
// each value followed by its comma. Integers are plain decimal; floats are in
// general notation with six significant digits, as printf's %g writes them,
// and nan, inf or -inf where they are not finite. A text is written as it is
// unless it holds a comma, a double quote, a CR or an LF: then it is enclosed
// in double quotes, each double quote inside doubled.
void formatAdbRow(RowText& row, int fileIndex, std::string_view baseName, const AdbHeader& header);
void formatAnmRow(RowText& row, std::uint32_t recordIndex, int fileIndex, const AnimRecord& record);

// A file name up to, not including, its first '.'.
std::string_view baseNameOf(std::string_view fileName);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_TABLE_ROWS_H
