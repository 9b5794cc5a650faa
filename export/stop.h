// What ended a run, or the conversion of one file: one vocabulary from the
// file's conversion up to the entry, which turns it into a status and words.
#ifndef KESTRUM_EXPORT_STOP_H
#define KESTRUM_EXPORT_STOP_H

#include <cstdint>

#include "platform/platform.h"

namespace kestrum {

// The two tables, by what they hold: a row per file, a row per record.
enum class Table : std::uint8_t { kAdb, kAnm };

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

// Why a run, or a file's conversion, ended as it did.
struct StopReason {
  Stop stop = Stop::kCompleted;
  Table table = Table::kAdb;  // the table concerned: for the table stops and kInputBecameATable
  platform::Failure failure;  // the failing call's reason, for the stops that have one

  static StopReason of(Stop stop, Table table = Table::kAdb, const platform::Failure& failure = {}) {
    return StopReason{stop, table, failure};
  }
  bool completed() const { return stop == Stop::kCompleted; }
};

// How far one file's conversion went.
struct FileProgress {
  bool tooShort = false;              // too short for a header: done, with no row
  bool rowWritten = false;            // its ADB_ADB row is in the table
  std::int32_t recordsAnnounced = 0;  // the header's count, once the header is read
  std::int64_t recordsConverted = 0;  // ADB_ANM rows written
};

// How reading one file went: why it ended (kTableNotWritten names the table
// that refused a row; kInputBecameATable the table the file is), and how far
// it went.
struct Conversion {
  StopReason why;
  FileProgress file;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_STOP_H
