// One reader of a folder of .adb files: it lists them, orders and numbers
// them, opens and reads each (ahead of its turn where the storage waits)
// and decodes it, handing each file's header and records to a visitor;
// what ended a file is a value that names it. The two tables (export/), the
// Python module (python/) and the DuckDB table function (duckdb/) are its
// visitors, so that the three read every folder alike.
//
// The rules of one file, here alone: a file too short for a header gives
// no row (and uses its number); a count of zero or less announces no
// record; fewer complete records than announced is a file cut short; a read
// error is a file not read; the bytes after the last record count for
// nothing.
#ifndef KESTRUM_EXPORT_FOLDER_READER_H
#define KESTRUM_EXPORT_FOLDER_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adb/adb_format.h"
#include "adb/byte_source.h"
#include "export/read_ahead.h"
#include "export/stop.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

// One file's header and records, in file order, front to back: the rules
// of a file, as free functions over its bytes (which the compiler keeps in
// registers in the loop of a million records).

// The header of a file: read, too short to hold one (no row), or not read
// (a read failed: recordNotRead says why).
enum class HeaderRead : std::uint8_t { kRead, kTooShort, kNotRead };
inline HeaderRead readFileHeader(ByteSource& source, AdbHeader& header) {
  if (readHeader(source, header)) return HeaderRead::kRead;
  return source.failed() ? HeaderRead::kNotRead : HeaderRead::kTooShort;
}
// The records a header announces: none for a count of zero or less
// (counted in 64 bits, so that a count of INT32_MAX ends without overflow).
inline std::int64_t recordsAnnounced(const AdbHeader& header) { return header.animCount > 0 ? header.animCount : 0; }
// Why a header or a record could not be read: a read failed, or (a record)
// the file holds no more, cut short.
inline StopReason recordNotRead(const ByteSource& source) {
  return source.failed() ? StopReason::of(Stop::kFileNotRead, Table::kAdb, source.failure())
                         : StopReason::of(Stop::kFileCutShort);
}

// Why a file that could not be opened was not: Windows cannot open a
// directory as a file at all, and the listing says why.
StopReason notOpened(const platform::DirectoryEntry& entry, const platform::InFile& file);

// The bytes of a file as it was opened: those read ahead or first, and the
// file read on behind them, or the file from its start.
inline ByteSource sourceOf(OpenedAhead& opened) {
  if (opened.bytes == nullptr) return ByteSource(opened.file);
  if (opened.whole) return ByteSource(opened.bytes, opened.size);
  return ByteSource(opened.file, opened.bytes, opened.size);
}

// Reads one file from source to visitor, which has
//   bool header(const AdbHeader&)   its ADB_ADB row; false: refused (why)
//   bool record(const AnimRecord&, std::uint32_t recordIndex)
//   StopReason refusal() const       why it refused
// with stopped() asked before a row is begun (after the header's read,
// which may wait, and before each record). The conversion says why it
// ended and how far it went.
template <typename Visitor, typename Stopped>
Conversion readAdbFile(ByteSource& source, Visitor& visitor, Stopped stopped) {
  Conversion c;
  AdbHeader header;
  if (!readHeader(source, header)) {
    // Too short for a header is done, with no row; unreadable is not.
    if (source.failed()) {
      c.why = recordNotRead(source);
      return c;
    }
    c.file.tooShort = true;
    return c;
  }
  c.file.recordsAnnounced = header.animCount;
  if (stopped()) {
    c.why = StopReason::of(Stop::kInterrupted);
    return c;
  }
  if (!visitor.header(header)) {
    c.why = visitor.refusal();
    return c;
  }
  c.file.rowWritten = true;
  AnimRecord record;
  const std::int64_t count = recordsAnnounced(header);
  for (std::int64_t recordIndex = 1; recordIndex <= count; ++recordIndex) {
    if (stopped()) {
      c.why = StopReason::of(Stop::kInterrupted);
      return c;
    }
    if (!readRecord(source, record)) {
      c.why = recordNotRead(source);
      return c;
    }
    if (!visitor.record(record, static_cast<std::uint32_t>(recordIndex))) {
      c.why = visitor.refusal();
      return c;
    }
    ++c.file.recordsConverted;
  }
  return c;
}

// A folder's .adb files, listed in the order of conversion, and the reading
// of each. A stop that its caller asks for (stopRequested: none is installed
// here) ends the listing, the lookups of the reading ahead and the reading
// at the end of the call in flight.
class FolderReader {
 public:
  // Lists the .adb files of adbPath (which ends in the platform separator).
  // slowSeconds is the reading ahead's rule (ReadAheadRule::kSlowSeconds),
  // or 0 to read ahead from the first file on, whatever the storage.
  FolderReader(const platform::NativeString& adbPath, bool (*stopRequested)(),
               double slowSeconds = ReadAheadRule::kSlowSeconds);

  // kCompleted once listed; kInputNotListed (and the system's reason) where
  // it is no folder that can be listed; kInterrupted for a stop meanwhile.
  const StopReason& listing() const { return listing_; }
  const platform::Directory& directory() const { return directory_; }
  // The files in the order of conversion: the first is file 1.
  const std::vector<platform::DirectoryEntry>& files() const { return files_; }
  ReadAhead& ahead() { return *ahead_; }

  // File index (from 0, in order, once each) opened as any reader opens
  // it; the file's failure says why where it could not be.
  OpenedAhead take(std::size_t index) { return ahead_->take(index); }

 private:
  platform::Directory directory_;
  std::vector<platform::DirectoryEntry> files_;
  StopReason listing_;
  std::optional<ReadAhead> ahead_;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_FOLDER_READER_H
