// The u command: every .adb file of a directory into the two export tables
// ADB_ADB.csv (a row per file) and ADB_ANM.csv (a row per animation record),
// written to the current working directory.
#ifndef KESTRUM_EXPORT_UNPACK_H
#define KESTRUM_EXPORT_UNPACK_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adb/byte_source.h"
#include "export/line_sink.h"
#include "export/table_rows.h"
#include "platform/platform.h"

namespace kestrum {

// The tables by their place in ExportTables and their names.
enum Table : int { kAdbTable = 0, kAnmTable = 1 };
extern const char kAdbTableName[];
extern const char kAnmTableName[];
const char* tableName(Table table);

// The two tables of a run, the one line buffer that their rows are built in,
// kept for the whole run, and the files the tables are (unknown in memory).
struct ExportTables {
  ExportTables(LineSink adbSink, LineSink anmSink) : adb(adbSink), anm(anmSink) {}

  LineSink adb;
  LineSink anm;
  RowText row;
  std::array<platform::FileId, 2> files;
};

enum class ConvertResult {
  kDone,
  kNotOpened,    // the file could not be opened
  kIsATable,     // the file opened is one of the tables: never read
  kReadFailed,   // a read error
  kCutShort,     // fewer complete records than the header gives
  kWriteFailed,  // a table did not take a row
  kInterrupted,  // a stop was requested: the rows so far are whole, no more begun
};

// How converting one file went.
struct Conversion {
  ConvertResult result = ConvertResult::kDone;
  platform::Failure failure;           // why it could not be opened, read or written
  Table table = kAdbTable;             // kWriteFailed: the table that refused; kIsATable: the table it is
  std::int32_t recordsAnnounced = 0;   // the header's count, once the header is read
  std::int64_t recordsConverted = 0;   // ADB_ANM rows written
};

// Appends the rows of one .adb file, read from source, to the tables: its
// ADB_ADB row as soon as the header is read, each ADB_ANM row as soon as its
// record is. A file too short for a header yields no row and is done; one
// whose header cannot be read has failed. A stop requested meanwhile ends it
// before the next row is begun.
Conversion convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex, ExportTables& tables);

// Opens the entry of directory and converts it. A file that turns out to be
// one of the tables is closed unread.
Conversion convertAdbFile(const platform::Directory& directory, const platform::DirectoryEntry& entry,
                          ExportTables& tables, int fileIndex);

// True for a name ending in ".adb" in any ASCII letter case.
bool isAdbName(platform::NativeStringView name);

// The .adb entries among entries (matched by their names), in the order of
// conversion: ascending by their texts in ASCII lower case, then by the texts'
// bytes as they are, then (texts that are equal) by the names' code units.
std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries);

// What a run of the u command did, as far as it went.
struct UnpackOutcome {
  enum class Stop {
    kCompleted,              // every file was converted
    kInputNotListed,         // the directory could not be listed; the tables were not touched
    kTableNotOpened,         // a table could not be opened, or another writer holds it
    kTableIsInput,           // a table is one of the .adb files (file), or one leads to it
    kTablesAreOneFile,       // ADB_ANM.csv is the same file as ADB_ADB.csv
    kTableIsStandardStream,  // standard output or the error stream writes into a table
    kTableNotEmptied,        // a table could not be emptied
    kTableNotWritten,        // a table did not take a line, or failed on closing
    kFileNotOpened,          // file could not be opened
    kFileIsTable,            // file, when opened, was a table
    kFileNotRead,            // a read error in file
    kFileCutShort,           // file holds fewer complete records than its header gives
    kInterrupted,            // a stop was requested; every line written is whole
  };
  Stop stop = Stop::kCompleted;
  platform::Failure failure;  // the failing call's reason
  Table table = kAdbTable;    // the table concerned, for the table stops and kFileIsTable
  // Both tables keep their earlier bytes: true for every stop before the tables
  // are emptied, unless a table emptied first could not be given its bytes back.
  bool tablesKept = true;
  // The file concerned (for kTableIsInput, the input a table is); valid only
  // while the report that unpackDirectory calls runs.
  const platform::DirectoryEntry* file = nullptr;
  bool fileLineOpen = false;  // its console line waits for " - Error" (or, interrupted, its end)
  std::int32_t recordsAnnounced = 0;  // kFileCutShort: the header's count
  std::int64_t recordsInFile = 0;     // and the complete records the file holds
  platform::NativeStringView directory;  // the directory as it was given
  std::size_t filesMatched = 0;       // .adb files found
  std::size_t filesConverted = 0;     // converted in full
  std::uint64_t recordsWritten = 0;   // ADB_ANM rows written
};

// Told of the stop of a run that does not complete, at the moment it stops:
// before the file's console line, if one is open, is ended with " - Error".
using ReportStop = void (*)(const UnpackOutcome& outcome, platform::Console& console);

// Opens ADB_ADB.csv and ADB_ANM.csv in the working directory and empties
// them, all or nothing: kCompleted when both are held and empty. Else both
// tables are as they were byte for byte (unless tablesKept says otherwise),
// if either cannot be opened or emptied, if they are one file, if standard
// output or the error stream writes into one of them, or if one of them is
// one of files (listed in directory) by whatever route: a hard or symbolic
// link either way, a bind mount, a junction.
UnpackOutcome openTables(platform::OutFile& adb, platform::OutFile& anm, const platform::Directory& directory,
                         const std::vector<platform::DirectoryEntry>& files);

// Converts every .adb file of adbPath (which ends in the platform separator),
// reporting each on the console, and says how far it went.
UnpackOutcome unpackDirectory(const platform::NativeString& adbPath, platform::Console& console, ReportStop report);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_UNPACK_H
