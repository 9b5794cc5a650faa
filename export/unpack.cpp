#include "export/unpack.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "adb/adb_format.h"
#include "export/table_rows.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

const char kAdbTableName[] = "ADB_ADB.csv";
const char kAnmTableName[] = "ADB_ANM.csv";

const char* tableName(Table table) { return table == Table::kAdb ? kAdbTableName : kAnmTableName; }

namespace {

template <typename Char>
Char lowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// One pass over the two texts: the first byte that differs in ASCII lower
// case decides; texts that differ only in letter case are ordered by their
// first byte that differs as it is; then (texts that are equal) the names'
// code units, which the code page may have written alike (both "??.adb"),
// so that the numbering is still the same on every run.
bool lessInConversionOrder(const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
  const std::string& x = a.text();
  const std::string& y = b.text();
  const std::size_t common = std::min(x.size(), y.size());
  int byBytes = 0;  // the sign of the first raw difference
  for (std::size_t i = 0; i < common; ++i) {
    const auto p = static_cast<unsigned char>(x[i]);
    const auto q = static_cast<unsigned char>(y[i]);
    if (p == q) continue;
    const auto foldedP = static_cast<unsigned char>(lowerAscii(x[i]));
    const auto foldedQ = static_cast<unsigned char>(lowerAscii(y[i]));
    if (foldedP != foldedQ) return foldedP < foldedQ;
    if (byBytes == 0) byBytes = p < q ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  if (byBytes != 0) return byBytes < 0;
  return a.name() < b.name();
}

}  // namespace

Conversion convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex, ExportTables& tables) {
  Conversion c;
  const auto stopped = [&c](Stop stop, const platform::Failure& failure) {
    c.stop = stop;
    c.failure = failure;
    return c;
  };
  AdbHeader header;
  // Too short for a header is done; unreadable is not.
  if (!readHeader(source, header)) {
    return source.failed() ? stopped(Stop::kFileNotRead, source.failure()) : c;
  }
  c.recordsAnnounced = header.animCount;
  RowText& row = tables.row;
  formatAdbRow(row, fileIndex, baseName, header);
  if (!tables.adb.write(row.view())) {
    c.table = Table::kAdb;
    return stopped(Stop::kTableNotWritten, tables.adb.failure());
  }
  // Counted in 64 bits so that a count of INT32_MAX ends without overflow.
  const std::int64_t count = header.animCount;
  AnimRecord record;
  for (std::int64_t recordIndex = 1; recordIndex <= count; ++recordIndex) {
    if (platform::stopRequested()) return stopped(Stop::kInterrupted, platform::Failure{});
    if (!readRecord(source, record)) {
      return source.failed() ? stopped(Stop::kFileNotRead, source.failure())
                             : stopped(Stop::kFileCutShort, platform::Failure{});
    }
    formatAnmRow(row, static_cast<std::uint32_t>(recordIndex), fileIndex, record);
    if (!tables.anm.write(row.view())) {
      c.table = Table::kAnm;
      return stopped(Stop::kTableNotWritten, tables.anm.failure());
    }
    ++c.recordsConverted;
  }
  return c;
}

Conversion convertAdbFile(const platform::Directory& directory, const platform::DirectoryEntry& entry,
                          ExportTables& tables, int fileIndex) {
  Conversion c;
  platform::InFile file = platform::InFile::open(directory, entry.name());
  if (!file.isOpen()) {
    c.stop = Stop::kFileNotOpened;
    // Windows cannot open a directory as a file at all; the listing says why.
    c.failure = entry.kind() == platform::DirectoryEntry::Kind::kDirectory
                    ? platform::Failure::of(platform::Failure::Kind::kDirectory)
                    : file.failure();
    return c;
  }
  // A link made since the tables were opened may lead to one of them.
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    if (file.id().isSameAs(table == Table::kAdb ? tables.adbFile : tables.anmFile)) {
      c.stop = Stop::kInputBecameATable;
      c.table = table;
      return c;
    }
  }
  ByteSource source(file);
  return convertAdbStream(source, baseNameOf(entry.text()), fileIndex, tables);
}

bool isAdbName(platform::NativeStringView name) {
  constexpr std::string_view kExtension = ".adb";
  if (name.size() < kExtension.size()) return false;
  const platform::NativeStringView tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](platform::NativeChar c, char e) { return lowerAscii(c) == e; });
}

std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const platform::DirectoryEntry& entry) { return !isAdbName(entry.name()); }),
                entries.end());
  std::sort(entries.begin(), entries.end(), lessInConversionOrder);
  return entries;
}

namespace {

// Empties both tables, all or nothing: the first one's bytes are kept aside
// where the system needs that, and given back if the second cannot be
// emptied; should that fail too, the first is left empty rather than half
// given back, and tablesKept says so.
UnpackOutcome emptyBoth(platform::OutFile& adb, platform::OutFile& anm) {
  UnpackOutcome outcome;
  const auto refused = [&outcome](Table table, const platform::Failure& failure) {
    outcome.stop = Stop::kTableNotEmptied;
    outcome.table = table;
    outcome.failure = failure;
    return outcome;
  };
  platform::SavedContents earlier;
  if (!adb.saveContents(earlier) || !adb.truncate()) return refused(Table::kAdb, adb.failure());
  if (anm.truncate()) return outcome;
  refused(Table::kAnm, anm.failure());
  platform::Failure ignored;
  if (!earlier.restoreInto(adb, ignored)) {
    adb.truncate();
    outcome.tablesKept = false;
  }
  return outcome;
}

}  // namespace

UnpackOutcome openTables(platform::OutFile& adb, platform::OutFile& anm, const platform::Directory& directory,
                         const std::vector<platform::DirectoryEntry>& files, const platform::DirectoryEntry** input) {
  UnpackOutcome outcome;
  const auto stop = [&outcome](Stop why, Table table, const platform::Failure& failure) {
    outcome.stop = why;
    outcome.table = table;
    outcome.failure = failure;
    return outcome;
  };
  // Both are held before either is emptied, so a table that cannot be
  // opened, or that another run is writing, leaves both as they were.
  // Each open may wait (for a lease holder to let go, say): a stop asked for
  // meanwhile leaves both tables as they were.
  adb = platform::OutFile::openExclusive(kAdbTableName);
  if (!adb.isOpen()) return stop(Stop::kTableNotOpened, Table::kAdb, adb.failure());
  if (platform::stopRequested()) return stop(Stop::kInterrupted, Table::kAdb, {});
  anm = platform::OutFile::openExclusive(kAnmTableName);
  if (platform::stopRequested()) return stop(Stop::kInterrupted, Table::kAnm, {});
  if (!anm.isOpen()) {
    // ADB_ANM.csv that leads to ADB_ADB.csv is held by this run already.
    if (platform::fileIdOf(platform::nativeText(kAnmTableName)).isSameAs(adb.id())) {
      return stop(Stop::kTablesAreOneFile, Table::kAnm, {});
    }
    return stop(Stop::kTableNotOpened, Table::kAnm, anm.failure());
  }
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    // The console would write into a table over its rows.
    if ((table == Table::kAdb ? adb : anm).isStandardStream()) return stop(Stop::kTableIsStandardStream, table, {});
  }
  // A table that is also an input would be emptied and written over. Two
  // names of one file show the same key in a listing (and a name that is a
  // link shows as one), so only an input whose key is a table's, or that is
  // a link, is looked up: the usual run looks at no file for this. Every
  // input is looked up where the keys may mislead (a file mounted on an
  // input's name or a table's, a file system that lists keys its files do
  // not show), and where a table has other names, in case a file system
  // lists keys that we do not know to mislead.
  const bool lookUpEvery = adb.mayHaveOtherNames() || anm.mayHaveOtherNames() || directory.keysMayMislead();
  for (const platform::DirectoryEntry& file : files) {
    if (!lookUpEvery && file.kind() != platform::DirectoryEntry::Kind::kMayBeLink &&
        !file.key().mayBeSameAs(adb.key()) && !file.key().mayBeSameAs(anm.key())) {
      continue;
    }
    const platform::FileId id = directory.idOf(file.name());
    for (const Table table : {Table::kAdb, Table::kAnm}) {
      if (!id.isSameAs((table == Table::kAdb ? adb : anm).id())) continue;
      if (input != nullptr) *input = &file;
      return stop(Stop::kTableIsAnInput, table, {});
    }
  }
  // The last moment a stop leaves both tables as they were.
  if (platform::stopRequested()) return stop(Stop::kInterrupted, Table::kAdb, {});
  return emptyBoth(adb, anm);
}

UnpackOutcome unpackDirectory(const platform::NativeString& adbPath, UnpackReport& report) {
  // The directory is looked at before the tables are touched, so a mistyped
  // path leaves the tables of an earlier run as they were.
  UnpackOutcome outcome;
  const platform::Directory directory = platform::Directory::open(adbPath);
  std::vector<platform::DirectoryEntry> entries;
  if (!directory.isOpen() || !directory.list(isAdbName, entries, outcome.failure)) {
    if (!directory.isOpen()) outcome.failure = directory.failure();
    outcome.stop = Stop::kInputNotListed;
    report.stopped(outcome, nullptr);
    return outcome;
  }
  const std::vector<platform::DirectoryEntry> files = selectAdbNames(std::move(entries));
  // A stop asked for while a large folder was listed touches no table.
  if (platform::stopRequested()) {
    outcome.stop = Stop::kInterrupted;
    outcome.filesMatched = files.size();
    report.stopped(outcome, nullptr);
    return outcome;
  }

  platform::OutFile adbFile;
  platform::OutFile anmFile;
  const platform::DirectoryEntry* input = nullptr;
  outcome = openTables(adbFile, anmFile, directory, files, &input);
  outcome.filesMatched = files.size();
  if (outcome.stop != Stop::kCompleted) {
    report.stopped(outcome, input);
    return outcome;
  }
  ExportTables tables{LineSink(adbFile), LineSink(anmFile)};
  tables.adbFile = adbFile.id();
  tables.anmFile = anmFile.id();
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    LineSink& sink = table == Table::kAdb ? tables.adb : tables.anm;
    if (!sink.writeLine(table == Table::kAdb ? kAdbTableHeader : kAnmTableHeader)) {
      outcome.stop = Stop::kTableNotWritten;
      outcome.table = table;
      outcome.failure = sink.failure();
      outcome.tablesKept = false;
      report.stopped(outcome, nullptr);
      return outcome;
    }
  }
  outcome.tablesKept = false;

  int fileIndex = 0;
  for (const platform::DirectoryEntry& file : files) {
    if (platform::stopRequested()) {
      outcome.stop = Stop::kInterrupted;
      report.stopped(outcome, nullptr);
      break;
    }
    report.fileStarted(file);
    ++fileIndex;
    Conversion conversion;
    try {
      conversion = convertAdbFile(directory, file, tables, fileIndex);
    } catch (...) {
      // The entry reports what failed; the file's line is ended first.
      report.fileAbandoned();
      throw;
    }
    outcome.recordsWritten += static_cast<std::uint64_t>(conversion.recordsConverted);
    if (conversion.stop == Stop::kCompleted) {
      ++outcome.filesConverted;
      report.fileDone();
      continue;
    }
    outcome.stop = conversion.stop;
    outcome.failure = conversion.failure;
    outcome.table = conversion.table;
    outcome.fileLineOpen = true;
    outcome.recordsAnnounced = conversion.recordsAnnounced;
    outcome.recordsInFile = conversion.recordsConverted;
    report.stopped(outcome, &file);
    // A table that did not take a row is not closed as if it had.
    if (outcome.stop == Stop::kTableNotWritten) return outcome;
    break;
  }

  // The last close can fail even when every write succeeded.
  for (const Table table : {Table::kAnm, Table::kAdb}) {
    platform::OutFile& held = table == Table::kAdb ? adbFile : anmFile;
    if (held.close()) continue;
    outcome.stop = Stop::kTableNotWritten;
    outcome.table = table;
    outcome.failure = held.failure();
    outcome.fileLineOpen = false;
    report.stopped(outcome, nullptr);
    return outcome;
  }
  return outcome;
}

}  // namespace kestrum
