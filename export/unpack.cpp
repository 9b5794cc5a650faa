#include "export/unpack.h"

#include <utility>
#include <vector>

#include "export/conversion_order.h"
#include "export/file_conversion.h"
#include "export/folder_reader.h"
#include "export/line_sink.h"
#include "export/read_ahead.h"
#include "export/table_rows.h"
#include "export/tables.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/process.h"

namespace kestrum {

UnpackOutcome unpackDirectory(const platform::NativeString& adbPath, UnpackReport& report) {
  UnpackOutcome outcome;
  // The one way a stop is told: the outcome as it stands, and why.
  const auto stop = [&outcome, &report](const StopReason& why, const platform::DirectoryEntry* file = nullptr) {
    outcome.why = why;
    report.stopped(outcome, file);
    return outcome;
  };
  // The directory is looked at before the tables are touched, so a mistyped
  // path leaves the tables of an earlier run as they were; so does a stop
  // asked for while a large folder is listed. The reading ahead ends with
  // the run, whatever ends it: a stop, a failure, the last file; the inputs'
  // lookups (where any is needed) are its first work.
  FolderReader reader(adbPath, platform::stopRequested);
  if (!reader.listing().completed()) return stop(reader.listing());
  const std::vector<platform::DirectoryEntry>& files = reader.files();
  outcome.run.filesMatched = files.size();
  const platform::Directory& directory = reader.directory();
  platform::OutFile adbFile;
  platform::OutFile anmFile;
  const TablesOpened opened = openTables(adbFile, anmFile, directory, files, reader.ahead());
  outcome.tablesKept = opened.earlierKept;
  if (!opened.why.completed()) return stop(opened.why, opened.input);
  ExportTables tables{LineSink(adbFile), LineSink(anmFile)};
  tables.adbFile = adbFile.id();
  tables.anmFile = anmFile.id();
  for (const Table table : {Table::kAdb, Table::kAnm}) {
    LineSink& sink = table == Table::kAdb ? tables.adb : tables.anm;
    if (!sink.writeLine(table == Table::kAdb ? kAdbTableHeader : kAnmTableHeader)) {
      return stop(StopReason::of(Stop::kTableNotWritten, table, sink.failure()));
    }
  }

  int fileIndex = 0;
  for (const platform::DirectoryEntry& file : files) {
    if (platform::stopRequested()) {
      stop(StopReason::of(Stop::kInterrupted));
      break;
    }
    report.fileStarted(file);
    ++fileIndex;
    Conversion conversion;
    try {
      conversion = convertAdbFile(file, tables, fileIndex, reader.take(static_cast<std::size_t>(fileIndex - 1)));
    } catch (...) {
      // The entry reports what failed; the file's line is ended first.
      report.fileAbandoned();
      throw;
    }
    outcome.run.recordsWritten += static_cast<std::uint64_t>(conversion.file.recordsConverted);
    if (conversion.why.completed()) {
      ++outcome.run.filesConverted;
      if (conversion.file.tooShort) ++outcome.run.filesTooShort;
      report.fileDone(conversion.file);
      continue;
    }
    outcome.fileLineOpen = true;
    outcome.file = conversion.file;
    stop(conversion.why, &file);
    // A table that did not take a row is not closed as if it had.
    if (conversion.why.stop == Stop::kTableNotWritten) return outcome;
    break;
  }
  reader.ahead().end();

  // The last close can fail even when every write succeeded; it is the run's
  // last word, whatever stopped it before.
  for (const Table table : {Table::kAnm, Table::kAdb}) {
    platform::OutFile& held = table == Table::kAdb ? adbFile : anmFile;
    if (held.close()) continue;
    outcome.fileLineOpen = false;
    return stop(StopReason::of(Stop::kTableNotWritten, table, held.failure()));
  }
  return outcome;
}

}  // namespace kestrum
