// The u command: every .adb file of a directory into the two export tables
// ADB_ADB.csv (a row per file) and ADB_ANM.csv (a row per animation record),
// written to the current working directory.
#ifndef KESTRUM_EXPORT_UNPACK_H
#define KESTRUM_EXPORT_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adb/byte_source.h"
#include "export/line_sink.h"
#include "export/table_rows.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

// The two tables, by their names.
enum class Table : std::uint8_t { kAdb, kAnm };
extern const char kAdbTableName[];
extern const char kAnmTableName[];
const char* tableName(Table table);

// What ended a run, or the conversion of one file: one vocabulary from the
// file's conversion up to the entry, which turns it into a status and words.
enum class Stop : std::uint8_t {
  kCompleted,              // every file was converted (a file: it was converted)
  kInputNotListed,         // the directory could not be listed; the tables were not touched
  kTableNotOpened,         // a table could not be opened, or another writer holds it
  kTablesAreOneFile,       // ADB_ANM.csv is the same file as ADB_ADB.csv
  kTableIsAnInput,         // a table is one of the .adb files, whatever the route to it
  kTableIsStandardStream,  // standard output or the error stream writes into a table
  kTableNotEmptied,        // a table could not be emptied
  kTableNotWritten,        // a table did not take a line, or failed on closing
  kFileNotOpened,          // the file could not be opened
  kInputBecameATable,      // the file, when opened, was one of the tables: never read
  kFileNotRead,            // a read error in the file
  kFileCutShort,           // the file holds fewer complete records than its header gives
  kInterrupted,            // a stop was requested; every line written is whole
};

// The two tables of a run, the one line buffer that their rows are built in,
// kept for the whole run, and the files the tables are (unknown in memory).
struct ExportTables {
  ExportTables(LineSink adbSink, LineSink anmSink) : adb(adbSink), anm(anmSink) {}

  LineSink adb;
  LineSink anm;
  RowText row;
  platform::FileId adbFile;
  platform::FileId anmFile;
};

// How converting one file went.
struct Conversion {
  Stop stop = Stop::kCompleted;
  platform::Failure failure;          // why it could not be opened, read or written
  Table table = Table::kAdb;          // kTableNotWritten: the table that refused; kInputBecameATable: the table it is
  std::int32_t recordsAnnounced = 0;  // the header's count, once the header is read
  std::int64_t recordsConverted = 0;  // ADB_ANM rows written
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
  Stop stop = Stop::kCompleted;
  platform::Failure failure;  // the failing call's reason
  Table table = Table::kAdb;  // the table concerned, for the table stops and kInputBecameATable
  // Both tables keep their earlier bytes: true for every stop before the tables
  // are emptied, unless a table emptied first could not be given its bytes back.
  bool tablesKept = true;
  bool fileLineOpen = false;          // the stop came within a file, whose line is open
  std::int32_t recordsAnnounced = 0;  // kFileCutShort: the header's count
  std::int64_t recordsInFile = 0;     // and the complete records the file holds
  std::size_t filesMatched = 0;       // .adb files found
  std::size_t filesConverted = 0;     // converted in full
  std::uint64_t recordsWritten = 0;   // ADB_ANM rows written
};

// What a run tells as it goes, to whoever shows it: the run says what
// happened and never formats a word (the entry owns them all).
class UnpackReport {
 public:
  // A file's conversion begins, and ends in full.
  virtual void fileStarted(const platform::DirectoryEntry& file) = 0;
  virtual void fileDone() = 0;
  // The file's conversion was cut off by a failure of the program itself
  // (memory ran out), which goes on up to the entry.
  virtual void fileAbandoned() = 0;
  // The run stopped without completing, at the moment it stopped. file is
  // the file concerned (the one being converted, or the input a table is),
  // or null.
  virtual void stopped(const UnpackOutcome& outcome, const platform::DirectoryEntry* file) = 0;

 protected:
  ~UnpackReport() = default;
};

// Opens ADB_ADB.csv and ADB_ANM.csv in the working directory and empties
// them, all or nothing: kCompleted when both are held and empty. Else both
// tables are as they were byte for byte (unless tablesKept says otherwise),
// if either cannot be opened or emptied, if they are one file, if standard
// output or the error stream writes into one of them, or if one of them is
// one of files (listed in directory) by whatever route: a hard or symbolic
// link either way, a bind mount, a junction. input receives that file.
UnpackOutcome openTables(platform::OutFile& adb, platform::OutFile& anm, const platform::Directory& directory,
                         const std::vector<platform::DirectoryEntry>& files,
                         const platform::DirectoryEntry** input = nullptr);

// Converts every .adb file of adbPath (which ends in the platform separator),
// telling report of each, and says how far it went.
UnpackOutcome unpackDirectory(const platform::NativeString& adbPath, UnpackReport& report);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_UNPACK_H
