// The u command: every .adb file of a directory into the two export tables
// ADB_ADB.csv (a row per file) and ADB_ANM.csv (a row per animation record),
// written to the current working directory.
#ifndef KESTRUM_EXPORT_UNPACK_H
#define KESTRUM_EXPORT_UNPACK_H

#include <string>
#include <string_view>
#include <vector>

#include "adb/byte_source.h"
#include "export/line_sink.h"
#include "export/table_rows.h"
#include "platform/platform.h"

namespace kestrum {

// The process exit status.
enum ExitStatus : int {
  kSuccess = 0,
  kStartUpFailed = 1,
  kConvertFailed = 2,     // a file failed to convert; the run stopped at it
  kOutputFailed = 3,      // a table could not be created or written
  kCantOpenInput = 4,     // the directory could not be listed
  kInternalError = 7,     // the program itself failed (out of memory, say)
};

extern const char kAdbTableName[];
extern const char kAnmTableName[];

// The two tables of a run, and the one line buffer that their rows are
// built in, kept for the whole run.
struct ExportTables {
  ExportTables(LineSink adbSink, LineSink anmSink) : adb(adbSink), anm(anmSink) {}

  LineSink adb;
  LineSink anm;
  RowText row;
};

enum class ConvertResult {
  kDone,
  kFailed,       // the file could not be opened or read, or a record was cut short
  kWriteFailed,  // a table did not take a row
};

// Appends the rows of one .adb file, read from source, to the tables: its
// ADB_ADB row as soon as the header is read, each ADB_ANM row as soon as its
// record is. A file too short for a header yields no row and is done; one
// whose header cannot be read has failed.
ConvertResult convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex,
                               ExportTables& tables);

// Opens the entry of the directory dirPath (as platform::reachablePath gives
// it) and converts it; reports a file that cannot be opened on the error stream.
ConvertResult convertAdbFile(const platform::NativeString& dirPath, const platform::DirectoryEntry& entry,
                             ExportTables& tables, int fileIndex, platform::Console& console);

// True for a name ending in ".adb" in any ASCII letter case.
bool isAdbName(platform::NativeStringView name);

// The .adb entries among entries (matched by their names), in the order of
// conversion: ascending by their texts in ASCII lower case, then by the texts'
// bytes as they are, then (texts that are equal) by the names' code units.
std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries);

// Opens ADB_ADB.csv and ADB_ANM.csv in the working directory and empties
// them, all or nothing: true when both are held and empty. False, with both
// tables as they were byte for byte, if either cannot be opened or emptied,
// or if standard output or the error stream writes into one of them.
bool openTables(platform::OutFile& adb, platform::OutFile& anm);

// Converts every .adb file of adbPath (which ends in the platform separator)
// and returns the run's status.
ExitStatus unpackDirectory(const platform::NativeString& adbPath, platform::Console& console);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_UNPACK_H
