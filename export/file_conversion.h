// One .adb file's conversion: its rows appended to the two tables.
#ifndef KESTRUM_EXPORT_FILE_CONVERSION_H
#define KESTRUM_EXPORT_FILE_CONVERSION_H

#include <cstdint>
#include <string_view>

#include "adb/byte_source.h"
#include "export/line_sink.h"
#include "export/stop.h"
#include "export/table_rows.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace kestrum {

// The two tables as a file's conversion writes them: where their lines go,
// the one line buffer that their rows are built in, kept for the whole run,
// and the files the tables are (unknown in memory).
struct ExportTables {
  ExportTables(LineSink adbSink, LineSink anmSink) : adb(adbSink), anm(anmSink) {}

  LineSink adb;
  LineSink anm;
  RowText row;
  platform::FileId adbFile;
  platform::FileId anmFile;
};

// Appends the rows of one .adb file, read from source, to the tables: its
// ADB_ADB row as soon as the header is read, each ADB_ANM row as soon as its
// record is. A file too short for a header yields no row and is done; one
// whose header cannot be read has failed. A stop requested meanwhile (while
// the header was read too) ends it before the next row is begun.
[[nodiscard]] Conversion convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex,
                                          ExportTables& tables);

// Converts entry as opened holds it (open, read whole perhaps, or not
// opened and why). The one check of every input against the tables: a file
// that turns out to be one of them is closed unconverted.
[[nodiscard]] Conversion convertAdbFile(const platform::DirectoryEntry& entry, ExportTables& tables, int fileIndex,
                                        OpenedAhead opened);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_FILE_CONVERSION_H
