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

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lessCaseFolded(const std::string& a, const std::string& b) {
  const auto folded = [](char x, char y) {
    return static_cast<unsigned char>(lowerAscii(x)) < static_cast<unsigned char>(lowerAscii(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  // Names that differ only in letter case: the raw bytes decide.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

ConvertResult convertAdbStream(ByteSource& source, std::string_view baseName, int fileIndex,
                               ExportTables& tables) {
  AdbHeader header;
  // Too short for a header is done; unreadable is not.
  if (!readHeader(source, header)) return source.failed() ? ConvertResult::kFailed : ConvertResult::kDone;
  RowText row;
  formatAdbRow(row, fileIndex, baseName, header);
  if (!tables.adb.write(row.view())) return ConvertResult::kWriteFailed;
  // Counted in 64 bits so that a count of INT32_MAX ends without overflow.
  const std::int64_t count = header.animCount;
  AnimRecord record;
  for (std::int64_t recordIndex = 1; recordIndex <= count; ++recordIndex) {
    if (!readRecord(source, record)) return ConvertResult::kFailed;
    formatAnmRow(row, recordIndex, fileIndex, record);
    if (!tables.anm.write(row.view())) return ConvertResult::kWriteFailed;
  }
  return ConvertResult::kDone;
}

ConvertResult convertAdbFile(const std::string& adbPath, const std::string& fileName,
                             ExportTables& tables, int fileIndex, Console& console) {
  platform::InFile file = platform::InFile::open(adbPath + fileName);
  if (!file.isOpen()) {
    console.printError(kCantOpenForReadMessage);
    return ConvertResult::kFailed;
  }
  ByteSource source(file);
  return convertAdbStream(source, baseNameOf(fileName), fileIndex, tables);
}

bool isAdbName(std::string_view name) {
  constexpr std::string_view kExtension = ".adb";
  if (name.size() < kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](char c, char e) { return lowerAscii(c) == e; });
}

std::vector<std::string> selectAdbNames(std::vector<std::string> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string& name) { return !isAdbName(name); }),
                entries.end());
  std::sort(entries.begin(), entries.end(), lessCaseFolded);
  return entries;
}

ExitStatus unpackDirectory(const std::string& adbPath, Console& console) {
  // The directory is looked at before the tables are touched, so a mistyped
  // path leaves the tables of an earlier run as they were.
  std::vector<std::string> entries;
  if (!platform::listDirectory(adbPath, entries)) {
    console.printError(kCantOpenInputMessage);
    return kCantOpenInput;
  }
  const std::vector<std::string> names = selectAdbNames(std::move(entries));

  platform::OutFile adbFile = platform::OutFile::create(kAdbTableName);
  platform::OutFile anmFile = platform::OutFile::create(kAnmTableName);
  if (!adbFile.isOpen() || !anmFile.isOpen()) {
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
  for (const std::string& name : names) {
    console.print("Processing file: " + name);
    ++fileIndex;
    const ConvertResult result = convertAdbFile(adbPath, name, tables, fileIndex, console);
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
