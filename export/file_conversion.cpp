#include "export/file_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "adb/adb_format.h"
#include "export/table_rows.h"
#include "platform/files.h"
#include "platform/process.h"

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

}  // namespace

Conversion convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex, ExportTables& tables) {
  Conversion c;
  // Where the file failed, why: a read error, a table that refused a row.
  const auto ended = [&c](Stop stop, Table table = Table::kAdb, const platform::Failure& failure = {}) {
    c.why = StopReason::of(stop, table, failure);
    return c;
  };
  AdbHeader header;
  // Too short for a header is done; unreadable is not.
  if (!readHeader(source, header)) {
    if (source.failed()) return ended(Stop::kFileNotRead, Table::kAdb, source.failure());
    c.file.tooShort = true;
    return c;
  }
  c.file.recordsAnnounced = header.animCount;
  // The header's read may have waited (slow storage): no row is begun after a stop.
  if (platform::stopRequested()) return ended(Stop::kInterrupted);
  RowText& row = tables.row;
  formatAdbRow(row, fileIndex, baseName, header);
  if (!tables.adb.write(row.view())) return ended(Stop::kTableNotWritten, Table::kAdb, tables.adb.failure());
  c.file.rowWritten = true;
  // Counted in 64 bits so that a count of INT32_MAX ends without overflow.
  const std::int64_t count = header.animCount;
  AnimRecord record;
  for (std::int64_t recordIndex = 1; recordIndex <= count; ++recordIndex) {
    if (platform::stopRequested()) return ended(Stop::kInterrupted);
    if (!readRecord(source, record)) {
      return source.failed() ? ended(Stop::kFileNotRead, Table::kAdb, source.failure()) : ended(Stop::kFileCutShort);
    }
    formatAnmRow(row, static_cast<std::uint32_t>(recordIndex), fileIndex, record);
    if (!tables.anm.write(row.view())) return ended(Stop::kTableNotWritten, Table::kAnm, tables.anm.failure());
    ++c.file.recordsConverted;
  }
  return c;
}

Conversion convertAdbFile(const platform::DirectoryEntry& entry, ExportTables& tables, int fileIndex,
                          OpenedAhead opened) {
  platform::InFile& file = opened.file;
  if (!file.isOpen()) {
    Conversion c;
    // Windows cannot open a directory as a file at all; the listing says why.
    c.why = StopReason::of(Stop::kFileNotOpened, Table::kAdb,
                           entry.kind() == platform::DirectoryEntry::Kind::kDirectory
                               ? platform::Failure::of(platform::Failure::Kind::kDirectory)
                               : file.failure());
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
  ByteSource source = opened.bytes == nullptr ? ByteSource(file)
                      : opened.whole         ? ByteSource(opened.bytes, opened.size)
                                             : ByteSource(file, opened.bytes, opened.size);
  if (const std::optional<Table> table = tableWhoseHeaderLineStarts(source)) {
    Conversion c;
    c.why = StopReason::of(Stop::kInputBecameATable, *table);
    return c;
  }
  return convertAdbStream(source, baseNameOf(entry.text()), fileIndex, tables);
}

}  // namespace kestrum
