/*
 * Exercises the unpacking code from its smallest decisions up to whole conversions: which
 * directory entries count as input and in what order, what rows a byte stream turns into, and how
 * failures are told apart. Streams are built with the encoder and converted in memory, so the two
 * tables can be compared as plain strings together with the ConvertResult. Real files appear only
 * where the behaviour depends on the system: emptying both output tables, and a read error that
 * must not pass for a short file.
 */
#include "export/unpack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_text.h"
#include "tests/adb_encoder.h"
#include "tests/process_runner.h"

namespace kestrum {
namespace {

namespace enc = encoder;

using testing::lines;

// The outcome of one in-memory conversion. Both texts matter even when the result is not kDone,
// because rows written before a conversion stops stay in the tables.
struct Converted {
  ConvertResult result;
  std::string adb;
  std::string anm;
};

// The sinks write into the strings of c, so c has to exist before the tables and outlive them. The
// source gets an explicit length, since encoded streams contain zero bytes that would end a C
// string.
Converted convertBytes(const std::string& bytes, int fileIndex = 1) {
  Converted c;
  ExportTables tables{LineSink(c.adb), LineSink(c.anm)};
  ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  c.result = convertAdbStream(source, "walk", fileIndex, tables).result;
  return c;
}

// Only the name and dword1 are set, so dword1 tells records apart in the expected rows and the
// remaining fields print as kZeroTail.
enc::RecordValues recordWith(std::uint32_t dword1) {
  enc::RecordValues r;
  r.name = "R";
  r.dword1 = dword1;
  return r;
}

// The end of a record row after dword1, for a record from recordWith. It is a char array, so an
// expected row must begin with a std::string: two string literals cannot be joined with +.
const char kZeroTail[] = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";

// The dot is part of the match, so "adb" and "walkadb" fail, while ".adb" passes with nothing
// before the extension. Only the end of the name counts, which rules out "y.adb.bak".
TEST(IsAdbName, MatchesTheExtensionInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"walk.adb", true}, {"RUN.ADB", true}, {"Mixed.AdB", true}, {".adb", true},
      {"walk.run.adb", true}, {"x.adbx", false}, {"y.adb.bak", false}, {"adb", false},
      {"walkadb", false}, {"", false}, {".", false}, {"..", false}, {"ADB_ADB.csv", false}};
  for (const auto& [name, matches] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isAdbName(name), matches);
  }
}

// Entries whose text is their name, as on POSIX.
std::vector<platform::DirectoryEntry> entriesNamed(const std::vector<std::string>& names) {
  std::vector<platform::DirectoryEntry> entries;
  for (const std::string& name : names) entries.emplace_back(name);
  return entries;
}

// Reduces entries to their texts, so a mismatch can be compared and printed as strings.
std::vector<std::string> textsOf(const std::vector<platform::DirectoryEntry>& entries) {
  std::vector<std::string> texts;
  for (const platform::DirectoryEntry& entry : entries) texts.push_back(entry.text());
  return texts;
}

// Names that are equal once folded fall back to their raw bytes: 'A' (0x41) precedes 'a' (0x61),
// giving A.adb, a.ADB, a.adb. The byte 0xE9 must compare as unsigned; as a negative char it would
// sort first instead of last.
TEST(SelectAdbNames, KeepsMatchesInCaseFoldedOrder) {
  const std::vector<std::string> entries = {"b.adb", "notes.txt", "A.adb", "a.ADB", "_x.adb", "C.adb",
                                            "a.adb", "..", ".", "z.adbx", ".adb", "\xE9.adb"};
  // '_' sorts before the letters once they are lower case.
  const std::vector<std::string> expected = {".adb", "_x.adb", "A.adb", "a.ADB", "a.adb",
                                             "b.adb", "C.adb", "\xE9.adb"};
  EXPECT_EQ(textsOf(selectAdbNames(entriesNamed(entries))), expected);
}

// Where the system's names and their single-byte texts differ (Windows), the
// name decides what matches and breaks ties between equal texts; the text
// decides the order.
TEST(SelectAdbNames, MatchesByNameOrdersByTextThenName) {
  const std::vector<platform::DirectoryEntry> entries = {
      {"n3.adb", "??.adb"}, {"z.adb", "a.adb"}, {"n1.adb", "??.adb"}, {"x.adbx", "x.adb"},
      {"n2.adb", "??.ADB"}, {"y.adb", "y.adbx"}};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"n2.adb", "??.ADB"}, {"n1.adb", "??.adb"}, {"n3.adb", "??.adb"}, {"z.adb", "a.adb"},
      {"y.adb", "y.adbx"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const platform::DirectoryEntry& entry : selectAdbNames(entries)) got.emplace_back(entry.name(), entry.text());
  EXPECT_EQ(got, expected);
}

// The file index 4 opens the header row but comes second in the record rows, after the record's
// number, which counts from 1.
TEST(ConvertAdbStream, WritesAHeaderRowAndARowPerRecord) {
  enc::HeaderValues header;
  header.name = "WALK";
  header.float3 = 30.0f;
  const Converted c = convertBytes(enc::encodeFile(header, {recordWith(10), recordWith(20)}), 4);
  EXPECT_EQ(c.result, ConvertResult::kDone);
  EXPECT_EQ(c.adb, lines("4,walk,WALK,0,0,30,0,0,\n"));
  EXPECT_EQ(c.anm, lines(std::string("1,4,R,10,") + kZeroTail + "2,4,R,20," + kZeroTail));
}

// Damage falls into two groups. A file too short for its 44-byte header gives kDone and no rows at
// all, whereas a header promising more records than follow gives kCutShort and keeps every
// complete row before the gap.
TEST(ConvertAdbStream, HandlesEveryKindOfDamage) {
  const std::string twoRecords = enc::encodeFile({}, {recordWith(1), recordWith(2)});
  enc::HeaderValues claimsThree;
  claimsThree.animCount = 3;
  enc::HeaderValues negative;
  negative.animCount = -1;
  enc::HeaderValues huge;
  huge.animCount = 2147483647;
  const std::string headerRow = lines("1,walk,,0,0,0,0,0,\n");
  const std::string rowsOneTwo = lines(std::string("1,1,R,1,") + kZeroTail + "2,1,R,2," + kZeroTail);

  struct Case {
    const char* what;
    std::string bytes;
    ConvertResult result;
    std::string adb;
    std::string anm;
  };
  // A zero or negative count ends after the header row, even if record bytes follow. Dropping one
  // byte from the second record loses that whole row, never part of it. The count 2147483647 must
  // stop at the first absent record.
  const Case cases[] = {
      {"empty file", "", ConvertResult::kDone, "", ""},
      {"20-byte file", std::string(20, 'x'), ConvertResult::kDone, "", ""},
      {"header one byte short", enc::encodeHeader({}).substr(0, 43), ConvertResult::kDone, "", ""},
      {"zero records", enc::encodeHeader({}), ConvertResult::kDone, headerRow, ""},
      {"negative count", enc::encodeHeader(negative), ConvertResult::kDone, headerRow, ""},
      {"negative count, records present", enc::encodeHeader(negative) + enc::encodeRecord({}),
       ConvertResult::kDone, headerRow, ""},
      {"bytes after the last record", twoRecords + "trailing junk", ConvertResult::kDone, headerRow,
       rowsOneTwo},
      {"fewer records than counted",
       enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(1)) + enc::encodeRecord(recordWith(2)),
       ConvertResult::kCutShort, headerRow, rowsOneTwo},
      {"last record cut short", twoRecords.substr(0, twoRecords.size() - 1), ConvertResult::kCutShort,
       headerRow, lines(std::string("1,1,R,1,") + kZeroTail)},
      {"largest count, no records", enc::encodeHeader(huge), ConvertResult::kCutShort, headerRow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convertBytes(c.bytes);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.adb, c.adb);
    EXPECT_EQ(got.anm, c.anm);
  }
}

// Each table refuses in turn. If the header row fails, no record row may follow, so the other
// table stays empty; if the first record row fails, the header row already written remains.
TEST(ConvertAdbStream, StopsAtTheFirstRowATableRefuses) {
  const std::string bytes = enc::encodeFile({}, {recordWith(1), recordWith(2)});
  platform::OutFile refusing;  // never opened: every write fails
  std::string kept;
  {
    ExportTables tables{LineSink(refusing), LineSink(kept)};
    ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(convertAdbStream(source, "walk", 1, tables).result, ConvertResult::kWriteFailed);
    EXPECT_EQ(kept, "");
  }
  {
    ExportTables tables{LineSink(kept), LineSink(refusing)};
    ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(convertAdbStream(source, "walk", 1, tables).result, ConvertResult::kWriteFailed);
    EXPECT_EQ(kept, lines("1,walk,,0,0,0,0,0,\n"));
  }
}

// Emptying needs no room: two truncations of the files the run holds, with
// no temporary file anywhere, whatever TMPDIR says.
TEST(EmptyBoth, TruncatesBothTablesWithoutATemporaryFile) {
  testing::TempDir dir;
  testing::TempDir scratch;
  const char* tmp = std::getenv("TMPDIR");
  // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
  // variable changes. Afterwards tmp serves only to tell whether the variable was set.
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  ::setenv("TMPDIR", (scratch.path() + "/missing").c_str(), 1);
  std::string large;
  // Fills the table with varied bytes rather than one repeated value: i = 1 gives 7919 >> 3 = 989,
  // stored as 221. The product stays below 2^32 for 300000 steps.
  for (std::uint32_t i = 0; large.size() < 300000; ++i) large.push_back(static_cast<char>(i * 7919 >> 3));
  const std::string adbPath = dir.path() + "/ADB_ADB.csv";
  const std::string anmPath = dir.path() + "/ADB_ANM.csv";
  enc::writeFileBytes(adbPath, large);
  enc::writeFileBytes(anmPath, "1,a\n");
  platform::OutFile adb = platform::OutFile::openExclusive(adbPath);
  platform::OutFile anm = platform::OutFile::openExclusive(anmPath);
  ASSERT_TRUE(adb.isOpen());
  ASSERT_TRUE(anm.isOpen());
  const platform::Emptying emptying = platform::emptyBoth(adb, anm);
  EXPECT_TRUE(emptying.emptied);
  // TMPDIR names a directory that does not exist inside scratch, so scratch stays empty only if
  // nothing was created there, the missing directory included.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  // Written from the start, as a new file would be.
  ASSERT_TRUE(adb.write("new\n", 4));
  ASSERT_TRUE(adb.close());
  ASSERT_TRUE(anm.close());
  EXPECT_EQ(testing::readFile(adbPath), "new\n");
  EXPECT_EQ(testing::readFile(anmPath), "");
  if (tmp != nullptr) {
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A read error is no end of file: reading this process's memory from
// address 0 fails with EIO although the file is a regular one.
TEST(ConvertAdbFile, UnreadableFileFailsInsteadOfLookingShort) {
  // The separator is tested first, so the path is not even tried on a system with other path
  // rules.
  if (platform::kSeparator != '/' || !platform::InFile::open("/proc/self/mem").isOpen()) {
    GTEST_SKIP() << "needs /proc/self/mem";
  }
  std::string adb, anm;
  ExportTables tables{LineSink(adb), LineSink(anm)};
  // The directory carries its own trailing slash, and the entry needs no .adb ending here:
  // selection by name is a separate step.
  const Conversion c = convertAdbFile("/proc/self/", platform::DirectoryEntry("mem"), tables, 1);
  EXPECT_EQ(c.result, ConvertResult::kReadFailed);
  // The failure kind has to say that the system reported an error, and both tables must stay empty
  // because the read fails before a header is complete.
  EXPECT_EQ(c.failure.kind, platform::Failure::Kind::kSystem);
  EXPECT_EQ(adb, "");
  EXPECT_EQ(anm, "");
}

}  // namespace
}  // namespace kestrum
