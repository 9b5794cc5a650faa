// The floor that the converter is measured against: the input and output
// that the file format and the line-by-line rule force on any converter, and
// nothing else. It lists the directory like Kestrum (but leaves the names in
// the listing's order), opens every .adb file,
// reads the header and each record through the same byte source, and writes
// a line of the given length per record (and per file) in one write each,
// with the same two console writes per file. It decodes nothing but the
// header's count, and formats nothing.
//
// Usage: io_floor <adb path> <ADB_ANM line length> <ADB_ADB line length>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adb/adb_format.h"
#include "adb/byte_source.h"
#include "export/conversion_order.h"
#include "export/line_sink.h"
#include "export/read_ahead.h"
#include "export/table_rows.h"
#include "export/tables.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/process.h"

using namespace kestrum;

namespace {

std::string lineOf(std::size_t length) {
  const std::size_t newline = platform::kNewline.size();
  std::string line(length > newline ? length - newline : 0, 'x');
  line.append(platform::kNewline);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (!platform::startUp()) return 1;
  const platform::Directory directory =
      platform::Directory::open(platform::commandLine(argc, argv)[1] + platform::kSeparator);
  const std::string anmLine = lineOf(std::strtoul(argv[2], nullptr, 10));
  const std::string adbLine = lineOf(std::strtoul(argv[3], nullptr, 10));

  platform::Console console;

  std::vector<platform::DirectoryEntry> entries;
  platform::Failure failure;
  if (!directory.isOpen() || !directory.list(isAdbName, entries, failure)) return 4;
  // In the listing's order: the sort is the converter's own cost, not the
  // floor's (kestrum_bench reports it beside the ratios).
  const std::vector<platform::DirectoryEntry> files = std::move(entries);
  platform::OutFile adbFile;
  platform::OutFile anmFile;
  // The tables are checked against the inputs as the converter checks them
  // (on a fast disk no lookup is made and no thread started).
  ReadAhead lookups(directory, files);
  if (!openTables(adbFile, anmFile, directory, files, lookups).why.completed()) return 3;
  LineSink adb(adbFile);
  LineSink anm(anmFile);
  if (!adb.writeLine(kAdbTableHeader) || !anm.writeLine(kAnmTableHeader)) return 3;

  for (const platform::DirectoryEntry& entry : files) {
    console.printWithName("Processing file: ", entry);
    platform::InFile file = platform::InFile::open(directory, entry.name());
    if (!file.isOpen()) return 2;
    // The records the header announces, as the converter reads them: the
    // floor asks the system for no byte that the conversion would not.
    ByteSource source(file);
    AdbHeader header;
    if (readHeader(source, header)) {
      if (!adb.write(adbLine)) return 3;
      for (std::int32_t i = 0; i < header.animCount && source.take(kRecordSize) != nullptr; ++i) {
        if (!anm.write(anmLine)) return 3;
      }
    }
    console.printLine(" - Done");
  }
  return adbFile.close() && anmFile.close() ? 0 : 3;
}
