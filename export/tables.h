// The two tables of a run, in the working directory: their names, and how a
// run comes to hold both, emptied, all or nothing.
#ifndef KESTRUM_EXPORT_TABLES_H
#define KESTRUM_EXPORT_TABLES_H

#include <vector>

#include "export/stop.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace kestrum {

class ReadAhead;

extern const char kAdbTableName[];
extern const char kAnmTableName[];
const char* tableName(Table table);

// How opening the tables went.
struct TablesOpened {
  StopReason why;
  // Both tables hold their earlier bytes: true for every stop before they are
  // emptied, unless the table emptied first could not get its bytes back;
  // false once both are emptied.
  bool earlierKept = true;
  const platform::DirectoryEntry* input = nullptr;  // kTableIsAnInput: the input a table is
};

// Opens ADB_ADB.csv and ADB_ANM.csv in the working directory and empties
// them, all or nothing: kCompleted when both are held and empty. Else both
// tables are as they were byte for byte (unless earlierKept says otherwise),
// if either cannot be opened or emptied, if they are one file, if standard
// output or the error stream writes into one of them, if one of them is one
// of files (listed in directory) by whatever route (a hard or symbolic link
// either way, a mount either way, a junction), or if a stop is requested
// before they are emptied (kInterrupted). The inputs are looked up through
// the run's reading ahead, which may look them up ahead and keeps what it
// found for the run.
[[nodiscard]] TablesOpened openTables(platform::OutFile& adb, platform::OutFile& anm,
                                      const platform::Directory& directory,
                                      const std::vector<platform::DirectoryEntry>& files, ReadAhead& lookups);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_TABLES_H
