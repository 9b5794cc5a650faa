#include "export/tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/read_ahead.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/process.h"

namespace kestrum {

const char kAdbTableName[] = "ADB_ADB.csv";
const char kAnmTableName[] = "ADB_ANM.csv";

const char* tableName(Table table) { return table == Table::kAdb ? kAdbTableName : kAnmTableName; }

namespace {

TablesOpened stoppedBy(Stop stop, Table table = Table::kAdb, const platform::Failure& failure = {}) {
  TablesOpened opened;
  opened.why = StopReason::of(stop, table, failure);
  return opened;
}

// Empties both tables, all or nothing: the first one's bytes are kept aside
// (where the system can keep them), and given back if it cannot be emptied
// whole (a truncate that worked, then a seek that failed), if a stop comes
// while it is emptied, or if the second cannot be emptied; should giving
// them back fail too, the first is left empty rather than half given back,
// and earlierKept says so. Keeping the bytes aside can take a while (a large
// table, a share): a stop asked for meanwhile is taken at the end of the
// chunk in flight and leaves both tables as they were. A stop while the
// second is emptied, the last call before the first line, is taken after
// it, with both tables emptied (the second's bytes are not kept: it is the
// large one).
TablesOpened emptyBoth(platform::OutFile& adb, platform::OutFile& anm) {
  platform::SavedContents earlier;
  if (!adb.saveContents(earlier)) {
    if (platform::stopRequested()) return stoppedBy(Stop::kInterrupted);
    return stoppedBy(Stop::kTableNotEmptied, Table::kAdb, adb.failure());
  }
  if (platform::stopRequested()) return stoppedBy(Stop::kInterrupted);
  // ADB_ADB.csv, which may have been emptied, gets its bytes back.
  const auto givenBack = [&adb, &earlier](TablesOpened opened) {
    platform::Failure ignored;
    if (!earlier.restoreInto(adb, ignored)) {
      opened.earlierKept = false;
      // Whatever that left of the bytes is taken away; a file that cannot
      // even be emptied now is past what any message here could mend.
      static_cast<void>(adb.truncate());
    }
    return opened;
  };
  if (!adb.truncate()) return givenBack(stoppedBy(Stop::kTableNotEmptied, Table::kAdb, adb.failure()));
  if (platform::stopRequested()) return givenBack(stoppedBy(Stop::kInterrupted));
  if (anm.truncate()) {
    TablesOpened opened;
    opened.earlierKept = false;
    return opened;
  }
  return givenBack(stoppedBy(Stop::kTableNotEmptied, Table::kAnm, anm.failure()));
}

// True if standard output or the error stream writes into either table.
bool isStandardStream(const platform::OutFile& adb, const platform::OutFile& anm, Table& which) {
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    if (!(table == Table::kAdb ? adb : anm).isStandardStream()) continue;
    which = table;
    return true;
  }
  return false;
}

// The input among files that is one of the tables, or null. Two names of
// one file show the same key in a listing (and a name that is a link shows
// as one), so only an input whose key is a table's, or that may be a link,
// is looked up: the usual run looks at no file for this. Every input is
// looked up where the keys may mislead (a file mounted on an input's name
// or a table's, a file system that lists keys its files do not show), and
// where a table has other names, in case a file system lists keys that we
// do not know to mislead. A link leads anywhere, wherever it is listed: it
// is looked up, through to where it leads, even where the folder itself
// cannot hold a table (a FUSE mount, the tables on another file system).
// The inputs are looked up in listing order, so that the input named is the
// first that is a table; on storage whose lookups wait, the reading ahead
// makes them ahead of this loop. A stop ends the loop (the caller tells it).
const platform::DirectoryEntry* inputThatIsATable(const platform::OutFile& adb, const platform::OutFile& anm,
                                                 const platform::Directory& directory,
                                                 const std::vector<platform::DirectoryEntry>& files,
                                                 ReadAhead& lookups, Table& which) {
  const bool tablesMayBeHere = directory.mayHoldFileOf(adb.id()) || directory.mayHoldFileOf(anm.id());
  const bool lookUpEvery =
      tablesMayBeHere && (adb.mayHaveOtherNames() || anm.mayHaveOtherNames() || directory.keysMayMislead());
  std::vector<std::uint8_t> wanted(files.size(), 0);
  bool any = false;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const platform::DirectoryEntry& file = files[index];
    wanted[index] = lookUpEvery || file.kind() == platform::DirectoryEntry::Kind::kMayBeLink ||
                    (tablesMayBeHere && (file.key().mayBeSameAs(adb.key()) || file.key().mayBeSameAs(anm.key())));
    any = any || wanted[index] != 0;
  }
  if (!any) return nullptr;
  lookups.lookUpAhead(wanted);
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (wanted[index] == 0) continue;
    if (platform::stopRequested()) return nullptr;
    const platform::FileId id = lookups.lookUp(index).id;
    for (const Table table : {Table::kAdb, Table::kAnm}) {
      if (!id.isSameAs((table == Table::kAdb ? adb : anm).id())) continue;
      which = table;
      return &files[index];
    }
  }
  return nullptr;
}

}  // namespace

TablesOpened openTables(platform::OutFile& adb, platform::OutFile& anm, const platform::Directory& directory,
                        const std::vector<platform::DirectoryEntry>& files, ReadAhead& lookups) {
  // Both are held before either is emptied, so a table that cannot be
  // opened, or that another run is writing, leaves both as they were. Each
  // open may wait (for a lease holder to let go, say): a stop asked for
  // meanwhile leaves both tables as they were too.
  adb = platform::OutFile::openExclusive(kAdbTableName);
  if (!adb.isOpen()) return stoppedBy(Stop::kTableNotOpened, Table::kAdb, adb.failure());
  if (platform::stopRequested()) return stoppedBy(Stop::kInterrupted, Table::kAdb);
  anm = platform::OutFile::openExclusive(kAnmTableName);
  if (platform::stopRequested()) return stoppedBy(Stop::kInterrupted, Table::kAnm);
  if (!anm.isOpen()) {
    // ADB_ANM.csv that leads to ADB_ADB.csv is held by this run already.
    if (platform::fileIdOf(platform::nativeText(kAnmTableName)).isSameAs(adb.id())) {
      return stoppedBy(Stop::kTablesAreOneFile, Table::kAnm);
    }
    return stoppedBy(Stop::kTableNotOpened, Table::kAnm, anm.failure());
  }
  Table which = Table::kAdb;
  // The console would write into a table over its rows.
  if (isStandardStream(adb, anm, which)) return stoppedBy(Stop::kTableIsStandardStream, which);
  // A table that is also an input would be emptied and written over.
  if (const platform::DirectoryEntry* input = inputThatIsATable(adb, anm, directory, files, lookups, which)) {
    TablesOpened opened = stoppedBy(Stop::kTableIsAnInput, which);
    opened.input = input;
    return opened;
  }
  // A stop asked for while the inputs were looked up.
  if (platform::stopRequested()) return stoppedBy(Stop::kInterrupted);
  return emptyBoth(adb, anm);
}

}  // namespace kestrum
