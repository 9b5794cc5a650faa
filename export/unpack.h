// The u command: every .adb file of a directory into the two export tables
// ADB_ADB.csv (a row per file) and ADB_ANM.csv (a row per animation record),
// written to the current working directory.
#ifndef KESTRUM_EXPORT_UNPACK_H
#define KESTRUM_EXPORT_UNPACK_H

#include <cstddef>
#include <cstdint>

#include "export/stop.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

// How far a run went.
struct RunProgress {
  std::size_t filesMatched = 0;      // .adb files found
  std::size_t filesConverted = 0;    // converted in full (those too short for a header among them)
  std::size_t filesTooShort = 0;     // done with no row: too short for a header
  std::uint64_t recordsWritten = 0;  // ADB_ANM rows written
};

// What a run of the u command did, as far as it went.
struct UnpackOutcome {
  StopReason why;  // kCompleted: every file was converted
  RunProgress run;
  // The stop came within a file, whose console line is open; file says how
  // far that file's conversion went.
  bool fileLineOpen = false;
  FileProgress file;
  // Both tables hold their earlier bytes: true for every stop before they are
  // emptied, unless the table emptied first could not get its bytes back.
  bool tablesKept = true;
};

// What a run tells as it goes, to whoever shows it: the run says what
// happened and never formats a word (the entry owns them all).
class UnpackReport {
 public:
  // A file's conversion begins, and ends in full (as far as progress says:
  // a file too short for a header is done, with no row).
  virtual void fileStarted(const platform::DirectoryEntry& file) = 0;
  virtual void fileDone(const FileProgress& progress) = 0;
  // The file's conversion was cut off by a failure of the program itself
  // (memory ran out), which goes on up to the entry.
  virtual void fileAbandoned() = 0;
  // The run stopped without completing, at the moment it stopped. file is
  // the file concerned (the one being converted, or the input a table is),
  // or null. Told once a run, and once more in one case only: a table that
  // then fails as it is closed (kTableNotWritten) is the run's last word,
  // after whatever stopped it before.
  virtual void stopped(const UnpackOutcome& outcome, const platform::DirectoryEntry* file) = 0;

 protected:
  ~UnpackReport() = default;
};

// Converts every .adb file of adbPath (which ends in the platform separator),
// telling report of each, and says how far it went.
[[nodiscard]] UnpackOutcome unpackDirectory(const platform::NativeString& adbPath, UnpackReport& report);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_UNPACK_H
