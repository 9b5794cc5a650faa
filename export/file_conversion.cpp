#include "export/file_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "adb/adb_format.h"
#include "export/folder_reader.h"
#include "export/table_rows.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/compiler.h"

namespace kestrum {

namespace {

// Through a view that shows no file's own identity (a pass-through FUSE
// mount of the working directory, say), an input may be a table that this
// run writes, which no lookup can tell: its first bytes are then the
// table's header line, as this run wrote it. Such an input is not read, or
// the run would read back its own rows without end. The table whose header
// line the source starts with, if any.
std::optional<Table> tableWhoseHeaderLineStarts(ByteSource& source) {
  const unsigned char* first = source.peek(kHeaderSize);
  if (first == nullptr) return std::nullopt;
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    const std::string_view line = table == Table::kAdb ? kAdbTableHeader : kAnmTableHeader;
    if (std::memcmp(first, line.data(), std::min(kHeaderSize, line.size())) == 0) return table;
  }
  return std::nullopt;
}

// The two tables as one file's visitor: each row formatted into the run's
// line buffer and handed to its table whole.
class TableRows {
 public:
  TableRows(ExportTables& tables, std::string_view baseName, int fileIndex)
      : row_(tables.row), adb_(tables.adb), anm_(tables.anm), baseName_(baseName), fileIndex_(fileIndex) {}

  bool header(const AdbHeader& header) {
    formatAdbRow(row_, fileIndex_, baseName_, header);
    if (adb_.write(row_.view())) return true;
    refusal_ = StopReason::of(Stop::kTableNotWritten, Table::kAdb, adb_.failure());
    return false;
  }
  bool record(const AnimRecord& record, std::uint32_t recordIndex) {
    formatAnmRow(row_, recordIndex, fileIndex_, record);
    if (anm_.write(row_.view())) return true;
    refusal_ = StopReason::of(Stop::kTableNotWritten, Table::kAnm, anm_.failure());
    return false;
  }
  const StopReason& refusal() const { return refusal_; }

 private:
  RowText& row_;
  LineSink& adb_;
  LineSink& anm_;
  std::string_view baseName_;
  int fileIndex_;
  StopReason refusal_;
};

}  // namespace

// Kept out of its callers: the loop of a million rows gets every register
// (inlined into the run's loop, it costs some 270 instructions more a row).
KESTRUM_NOINLINE Conversion convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex,
                                             ExportTables& tables) {
  TableRows rows(tables, baseName, fileIndex);
  return readAdbFile(source, rows, [] { return platform::stopRequested(); });
}

Conversion convertAdbFile(const platform::DirectoryEntry& entry, ExportTables& tables, int fileIndex,
                          OpenedAhead opened) {
  platform::InFile& file = opened.file;
  if (!file.isOpen()) {
    Conversion c;
    c.why = notOpened(entry, file);
    return c;
  }
  // A link made since the tables were opened may lead to one of them.
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    if (file.id().isSameAs(table == Table::kAdb ? tables.adbFile : tables.anmFile)) {
      Conversion c;
      c.why = StopReason::of(Stop::kInputBecameATable, table);
      return c;
    }
  }
  ByteSource source = sourceOf(opened);
  if (const std::optional<Table> table = tableWhoseHeaderLineStarts(source)) {
    Conversion c;
    c.why = StopReason::of(Stop::kInputBecameATable, *table);
    return c;
  }
  return convertAdbStream(source, baseNameOf(entry.text()), fileIndex, tables);
}

}  // namespace kestrum
