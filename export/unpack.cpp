#include "export/unpack.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "adb/adb_format.h"
#include "export/table_rows.h"
#include "platform/platform.h"

namespace kestrum {

const char kAdbTableName[] = "ADB_ADB.csv";
const char kAnmTableName[] = "ADB_ANM.csv";

namespace {

const std::string_view kCantCreateOutputMessage = "Can't create output";
const std::string_view kCantWriteOutputMessage = "Can't write output";
const std::string_view kCantOpenForReadMessage = "Can't open file for read";
const std::string_view kCantOpenInputMessage = "Can't open input";

template <typename Char>
Char lowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

bool lessInConversionOrder(const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
  const std::string& x = a.text();
  const std::string& y = b.text();
  const auto folded = [](char p, char q) {
    return static_cast<unsigned char>(lowerAscii(p)) < static_cast<unsigned char>(lowerAscii(q));
  };
  if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), folded)) return true;
  if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), folded)) return false;
  // Texts that differ only in letter case: the raw bytes decide.
  if (x != y) return x < y;
  // Names that the code page writes alike (both "??.adb", say): their own
  // code units decide, so the numbering is still the same on every run.
  return a.name() < b.name();
}

}  // namespace

ConvertResult convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex,
                               ExportTables& tables) {
  AdbHeader header;
  // Too short for a header is done; unreadable is not.
  if (!readHeader(source, header)) return source.failed() ? ConvertResult::kFailed : ConvertResult::kDone;
  RowText& row = tables.row;
  formatAdbRow(row, fileIndex, baseName, header);
  if (!tables.adb.write(row.view())) return ConvertResult::kWriteFailed;
  // Counted in 64 bits so that a count of INT32_MAX ends without overflow.
  const std::int64_t count = header.animCount;
  AnimRecord record;
  for (std::int64_t recordIndex = 1; recordIndex <= count; ++recordIndex) {
    if (!readRecord(source, record)) return ConvertResult::kFailed;
    formatAnmRow(row, static_cast<std::uint32_t>(recordIndex), fileIndex, record);
    if (!tables.anm.write(row.view())) return ConvertResult::kWriteFailed;
  }
  return ConvertResult::kDone;
}

ConvertResult convertAdbFile(const platform::NativeString& dirPath, const platform::DirectoryEntry& entry,
                             ExportTables& tables, int fileIndex, platform::Console& console) {
  platform::InFile file = platform::InFile::open(dirPath + entry.name());
  if (!file.isOpen()) {
    console.printError(kCantOpenForReadMessage);
    return ConvertResult::kFailed;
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

bool openTables(platform::OutFile& adb, platform::OutFile& anm) {
  // Both are held before either is emptied, so a table that cannot be
  // opened, or that another run is writing, leaves both as they were.
  adb = platform::OutFile::openExclusive(kAdbTableName);
  if (!adb.isOpen()) return false;
  anm = platform::OutFile::openExclusive(kAnmTableName);
  if (!anm.isOpen()) return false;
  // The console would write into a table over its rows.
  if (adb.isStandardStream() || anm.isStandardStream()) return false;
  // Emptying may still fail (on Windows while a viewer keeps a table mapped
  // into memory). ADB_ADB.csv, a row per file and so the small one, is
  // emptied first, its bytes kept aside to be written back if ADB_ANM.csv
  // cannot be emptied after it.
  platform::SavedContents earlier;
  if (!earlier.keep(adb, kAdbTableName) || !adb.truncate()) return false;
  if (!anm.truncate()) {
    earlier.restore(adb);
    return false;
  }
  return true;
}

ExitStatus unpackDirectory(const platform::NativeString& adbPath, platform::Console& console) {
  // The directory is looked at before the tables are touched, so a mistyped
  // path leaves the tables of an earlier run as they were.
  const platform::NativeString dirPath = platform::reachablePath(adbPath);
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::listDirectory(dirPath, isAdbName, entries)) {
    console.printError(kCantOpenInputMessage);
    return kCantOpenInput;
  }
  const std::vector<platform::DirectoryEntry> files = selectAdbNames(std::move(entries));

  platform::OutFile adbFile;
  platform::OutFile anmFile;
  if (!openTables(adbFile, anmFile)) {
    console.printError(kCantCreateOutputMessage);
    return kOutputFailed;
  }
  ExportTables tables{LineSink(adbFile), LineSink(anmFile)};
  if (!tables.adb.writeLine(kAdbTableHeader) || !tables.anm.writeLine(kAnmTableHeader)) {
    console.printError(kCantWriteOutputMessage);
    return kOutputFailed;
  }

  ExitStatus status = kSuccess;
  int fileIndex = 0;
  for (const platform::DirectoryEntry& file : files) {
    console.printWithName("Processing file: ", file);
    ++fileIndex;
    ConvertResult result;
    try {
      result = convertAdbFile(dirPath, file, tables, fileIndex, console);
    } catch (...) {
      // The entry reports what failed; the console line is ended first.
      console.printLine(" - Error");
      throw;
    }
    if (result == ConvertResult::kDone) {
      console.printLine(" - Done");
      continue;
    }
    if (result == ConvertResult::kWriteFailed) {
      console.printError(kCantWriteOutputMessage);
      console.printLine(" - Error");
      return kOutputFailed;
    }
    console.printLine(" - Error");
    status = kConvertFailed;
    break;
  }

  // The last close can fail even when every write succeeded.
  const bool anmClosed = anmFile.close();
  const bool adbClosed = adbFile.close();
  if (!anmClosed || !adbClosed) {
    console.printError(kCantWriteOutputMessage);
    return kOutputFailed;
  }
  return status;
}

}  // namespace kestrum
