// Conversion: which files are matched and in what order, and the rows they
// give, in-process and against the real executable.
#include "export/conversion_order.h"
#include "export/file_conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/build_kind.h"
#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

struct Converted {
  Stop result;
  std::string adb;
  std::string anm;
};

Converted convertBytes(const std::string& bytes, int fileIndex = 1) {
  Converted c;
  ExportTables tables{LineSink(c.adb), LineSink(c.anm)};
  ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  c.result = convertAdbStream(source, "walk", fileIndex, tables).why.stop;
  return c;
}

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

std::vector<std::string> textsOf(const std::vector<platform::DirectoryEntry>& entries) {
  std::vector<std::string> texts;
  for (const platform::DirectoryEntry& entry : entries) texts.push_back(entry.text());
  return texts;
}

TEST(SelectAdbNames, KeepsMatchesInCaseFoldedOrder) {
  const std::vector<std::string> entries = {"b.adb", "notes.txt", "A.adb", "a.ADB", "_x.adb", "C.adb",
                                            "a.adb", "..", ".", "z.adbx", ".adb", "\xE9.adb"};
  // '_' sorts before the letters once they are lower case.
  const std::vector<std::string> expected = {".adb", "_x.adb", "A.adb", "a.ADB", "a.adb",
                                             "b.adb", "C.adb", "\xE9.adb"};
  EXPECT_EQ(textsOf(selectAdbNames(entriesNamed(entries))), expected);
}

// The order, compared in one pass (eight bytes at a time where they are
// alike), is that of its plain definition (case folded, then the bytes)
// over every pair of many names that differ in letter case, length and
// bytes above 0x7F, short ones and ones that share long beginnings.
TEST(SelectAdbNames, OrderIsCaseFoldedThenByBytesForEveryPair) {
  const char alphabet[] = {'a', 'A', 'b', 'B', '_', '\xE9', '\xC9', '.'};
  const char* const beginnings[] = {"", "", "character_walk_", "CHARACTER_walk_", "character_walk-", "characte"};
  std::vector<std::string> names;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string name = beginnings[(seed >> 16) % 6];
    const int length = static_cast<int>(seed % 11);
    for (int j = 0; j < length; ++j) {
      seed = seed * 1103515245u + 12345u;
      name += alphabet[(seed >> 16) % 8];
    }
    seed = seed * 1103515245u + 12345u;
    names.push_back(name + ".adb");
  }
  const auto folded = [](std::string t) {
    for (char& c : t) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return t;
  };
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), [&](const std::string& x, const std::string& y) {
    const std::string fx = folded(x);
    const std::string fy = folded(y);
    return fx != fy ? fx < fy : x < y;
  });
  EXPECT_EQ(textsOf(selectAdbNames(entriesNamed(names))), expected);
}

// Where the system's names and their single-byte texts differ (Windows), the
// name decides what matches and the order; the text is what the tables get.
TEST(SelectAdbNames, MatchesAndOrdersByNameNotByText) {
  const std::vector<platform::DirectoryEntry> entries = {
      {"n3.adb", "??.adb"}, {"z.adb", "a.adb"}, {"n1.adb", "??.adb"}, {"x.adbx", "x.adb"},
      {"n2.adb", "??.ADB"}, {"y.adb", "y.adbx"}};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"n1.adb", "??.adb"}, {"n2.adb", "??.ADB"}, {"n3.adb", "??.adb"}, {"y.adb", "y.adbx"},
      {"z.adb", "a.adb"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const platform::DirectoryEntry& entry : selectAdbNames(entries)) got.emplace_back(entry.name(), entry.text());
  EXPECT_EQ(got, expected);
}

// One folder is numbered alike on Linux and on Windows wherever its names
// are the same text: by the names' code points (ASCII letters without case),
// which Linux's UTF-8 bytes and Windows' UTF-16 units both give; a name
// beyond U+FFFF (two UTF-16 units) among them, after U+FF21, as its code
// point says.
TEST_F(EndToEnd, NonAsciiNamesAreNumberedAsOnEverySystem) {
  const char* const inOrder[] = {"A.adb", "b.adb", "\xC3\xA9.adb", "\xE6\xAD\xA9\xE3\x81\x8F.adb",
                                 "\xEF\xBC\xA1.adb", "\xF0\x9D\x84\x9E.adb"};
  std::string anm;
  for (std::uint32_t i = 0; i < 6; ++i) {
    writeAdb(inOrder[5 - i], enc::encodeFile({}, {recordWith(100 + 5 - i)}));
  }
  for (int i = 0; i < 6; ++i) anm += anmRow(1, i + 1, static_cast<std::uint32_t>(100 + i));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + anm));
}

TEST(ConvertAdbStream, WritesAHeaderRowAndARowPerRecord) {
  enc::HeaderValues header;
  header.name = "WALK";
  header.float3 = 30.0f;
  const Converted c = convertBytes(enc::encodeFile(header, {recordWith(10), recordWith(20)}), 4);
  EXPECT_EQ(c.result, Stop::kCompleted);
  EXPECT_EQ(c.adb, ("4,walk,WALK,0,0,30,0,0,\n"));
  EXPECT_EQ(c.anm, (std::string("1,4,R,10,") + kZeroTail + "2,4,R,20," + kZeroTail));
}

TEST(ConvertAdbStream, HandlesEveryKindOfDamage) {
  const std::string twoRecords = enc::encodeFile({}, {recordWith(1), recordWith(2)});
  enc::HeaderValues claimsThree;
  claimsThree.animCount = 3;
  enc::HeaderValues negative;
  negative.animCount = -1;
  enc::HeaderValues huge;
  huge.animCount = 2147483647;
  const std::string headerRow = ("1,walk,,0,0,0,0,0,\n");
  const std::string rowsOneTwo = (std::string("1,1,R,1,") + kZeroTail + "2,1,R,2," + kZeroTail);

  struct Case {
    const char* what;
    std::string bytes;
    Stop result;
    std::string adb;
    std::string anm;
  };
  const Case cases[] = {
      {"empty file", "", Stop::kCompleted, "", ""},
      {"20-byte file", std::string(20, 'x'), Stop::kCompleted, "", ""},
      {"header one byte short", enc::encodeHeader({}).substr(0, 43), Stop::kCompleted, "", ""},
      {"zero records", enc::encodeHeader({}), Stop::kCompleted, headerRow, ""},
      {"negative count", enc::encodeHeader(negative), Stop::kCompleted, headerRow, ""},
      {"negative count, records present", enc::encodeHeader(negative) + enc::encodeRecord({}),
       Stop::kCompleted, headerRow, ""},
      {"bytes after the last record", twoRecords + "trailing junk", Stop::kCompleted, headerRow,
       rowsOneTwo},
      {"fewer records than counted",
       enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(1)) + enc::encodeRecord(recordWith(2)),
       Stop::kFileCutShort, headerRow, rowsOneTwo},
      {"last record cut short", twoRecords.substr(0, twoRecords.size() - 1), Stop::kFileCutShort,
       headerRow, (std::string("1,1,R,1,") + kZeroTail)},
      {"largest count, no records", enc::encodeHeader(huge), Stop::kFileCutShort, headerRow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convertBytes(c.bytes);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.adb, c.adb);
    EXPECT_EQ(got.anm, c.anm);
  }
}

TEST(ConvertAdbStream, StopsAtTheFirstRowATableRefuses) {
  const std::string bytes = enc::encodeFile({}, {recordWith(1), recordWith(2)});
  platform::OutFile refusing;  // never opened: every write fails
  std::string kept;
  {
    ExportTables tables{LineSink(refusing), LineSink(kept)};
    ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(convertAdbStream(source, "walk", 1, tables).why.stop, Stop::kTableNotWritten);
    EXPECT_EQ(kept, "");
  }
  {
    ExportTables tables{LineSink(kept), LineSink(refusing)};
    ByteSource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(convertAdbStream(source, "walk", 1, tables).why.stop, Stop::kTableNotWritten);
    EXPECT_EQ(kept, ("1,walk,,0,0,0,0,0,\n"));
  }
}

TEST_F(EndToEnd, EmptyDirectoryGivesHeaderOnlyTables) {
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectTables("", "");
}

TEST_F(EndToEnd, ConvertsOneFileExactly) {
  enc::HeaderValues header;
  header.name = "WALK";
  header.dword1 = -1;
  header.dword2 = 7;
  header.float3 = 30.0f;
  header.float4 = 0.5f;
  header.float5 = 3.14159265f;
  enc::RecordValues first;
  first.name = "step";
  first.dword1 = 4294967295u;
  first.dword2 = 0xFFFFFFFFu;
  first.dword3 = enc::packBitFields(2, 3, 1, 1, 3);
  first.dword4 = 1;
  first.dword5 = 2;
  first.float6 = 1e6f;
  for (std::uint32_t i = 0; i < 12; ++i) first.dword7To18[i] = 100 + i;
  enc::RecordValues second;
  second.name = "ABCDEFGHIJKLMNOP";
  second.dword2 = 1u << 30;
  second.float6 = 1e-5f;
  writeAdb("walk.adb", enc::encodeFile(header, {first, second}));

  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, targetText("Processing file: walk.adb - Done\n"));
  EXPECT_EQ(r.err, "");
  expectTables("1,walk,WALK,-1,7,30,0.5,3.14159,\n",
               "1,1,step,4294967295,3,255,15,7,32767,2,3,1,1,3,1,2,1e+06,"
               "100,101,102,103,104,105,106,107,108,109,110,111,\n"
               "2,1,ABCDEFGHIJKLMNOP,0,1,0,0,0,0,0,0,0,0,0,0,0,1e-05,0,0,0,0,0,0,0,0,0,0,0,0,\n");
}

TEST_F(EndToEnd, MatchesAnyCaseAndConvertsInCaseFoldedOrder) {
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(2)}));
  writeAdb("A.ADB", enc::encodeFile({}, {recordWith(1), recordWith(11)}));
  writeAdb("c.run.Adb", enc::encodeFile({}, {recordWith(3)}));
  writeAdb("x.adbx", enc::encodeFile({}, {recordWith(9)}));
  writeAdb("y.adb.bak", enc::encodeFile({}, {recordWith(9)}));
  writeAdb("notes.txt", "not an animation");

  const RunResult r = run({"Update", targetPath(input() + "/")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, targetText("Processing file: A.ADB - Done\n"
                              "Processing file: b.adb - Done\n"
                              "Processing file: c.run.Adb - Done\n"));
  expectTables(adbRow(1, "A") + adbRow(2, "b") + adbRow(3, "c"),
               anmRow(1, 1, 1) + anmRow(2, 1, 11) + anmRow(1, 2, 2) + anmRow(1, 3, 3));
}

// Each kind of damage, end to end: what the run prints, its status, and the
// rows it keeps. A short file is done without rows and uses up its number;
// counts that announce no records give the header's row alone; records that
// stop short keep what was read and stop the run there.
TEST_F(EndToEnd, DamagedFilesGiveWhatTheyHold) {
  enc::HeaderValues negative;
  negative.animCount = -1;
  enc::HeaderValues claimsThree;
  claimsThree.animCount = 3;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string out;
    std::string adbRows;
    std::string anmRows;
  };
  const Case cases[] = {
      {"shorter than a header",
       {{"a.adb", std::string(20, '\x01')}, {"b.adb", enc::encodeFile({}, {recordWith(5)})}, {".adb", enc::encodeHeader({})}},
       0,
       "Processing file: .adb - Done\nProcessing file: a.adb - Done\nProcessing file: b.adb - Done\n",
       adbRow(1, "") + adbRow(3, "b"), anmRow(1, 3, 5)},
      {"counts that announce no records",
       {{"neg.adb", enc::encodeHeader(negative) + enc::encodeRecord(recordWith(1))},
        {"zero.adb", enc::encodeHeader({}) + "ignored"},
        {"tail.adb", enc::encodeFile({}, {recordWith(4)}) + "bytes after the last record"}},
       0,
       "Processing file: neg.adb - Done\nProcessing file: tail.adb - Done\nProcessing file: zero.adb - Done\n",
       adbRow(1, "neg") + adbRow(2, "tail") + adbRow(3, "zero"), anmRow(1, 2, 4)},
      {"records that stop short",
       {{"a.adb", enc::encodeFile({}, {recordWith(1)})},
        {"b.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(1)) + enc::encodeRecord(recordWith(2)) +
                      "partial"},
        {"c.adb", enc::encodeFile({}, {recordWith(3)})}},
       2, "Processing file: a.adb - Done\nProcessing file: b.adb - Error\n",
       adbRow(1, "a") + adbRow(2, "b"), anmRow(1, 1, 1) + anmRow(1, 2, 1) + anmRow(2, 2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    for (const auto& [name, bytes] : c.files) writeAdb(name, bytes);
    const RunResult r = unpack();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, targetText(c.out));
    expectTables(c.adbRows, c.anmRows);
  }
}

// A header that claims the largest count costs nothing: the run does within
// 512 MiB of address space (a decoder that set memory aside by the count
// would need 2 GiB at a byte a record, 176 GiB at a record's 88).
TEST_F(EndToEnd, LargestCountCostsNothing) {
  enc::HeaderValues huge;
  huge.animCount = 2147483647;
  writeAdb("huge.adb", enc::encodeHeader(huge) + enc::encodeRecord(recordWith(1)));
  RunOptions options;
  // An address-space limit binds a launcher too, and the sanitizers reserve
  // far more than any limit would leave.
  if (testing::target().launcher.empty() && !kSanitized) options.addressSpaceLimit = 512ll << 20;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, targetText("Processing file: huge.adb - Error\n"));
  expectTables(adbRow(1, "huge"), anmRow(1, 1, 1));
}

TEST_F(EndToEnd, RecordsAcrossManyReadsAreAllConverted) {
  std::vector<enc::RecordValues> records;
  std::string expected;
  for (std::uint32_t i = 1; i <= 2000; ++i) {
    records.push_back(recordWith(i * 3));
    expected += anmRow(static_cast<int>(i), 1, i * 3);
  }
  writeAdb("big.adb", enc::encodeFile({}, records));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  expectTables(adbRow(1, "big"), expected);
}

TEST_F(EndToEnd, TextThatWouldBreakTheTableIsQuoted) {
  enc::HeaderValues header;
  header.name = "say \"hi\"";
  enc::RecordValues comma = recordWith(1);
  comma.name = "a,b";
  enc::RecordValues breaks = recordWith(2);
  breaks.name = "cr\rlf\n";
  enc::RecordValues plain = recordWith(3);
  plain.name = "=1+1;NA";
  writeAdb("x,y.adb", enc::encodeFile(header, {comma, breaks, plain}));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + "1,\"x,y\",\"say \"\"hi\"\"\",0,0,0,0,0,\n"));
  // Line ends inside a quoted name are the name's own bytes, not the table's.
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + "1,1,\"a,b\",1," + kZeroTail) +
                                      "2,1,\"cr\rlf\n\",2," + targetText(kZeroTail + "3,1,=1+1;NA,3," + kZeroTail));
}

TEST_F(EndToEnd, NamesArriveAsSingleBytesOfTheCodePage) {
  // The host stores "été" in UTF-8; on Windows the ANSI code page (1252) has
  // each é as the one byte E9, and so does the raw name on a POSIX host.
  const std::string hostName = testing::target().windows ? "\xC3\xA9t\xC3\xA9.adb" : "\xE9t\xE9.adb";
  enc::HeaderValues header;
  header.name = "caf\xE9";
  writeAdb(hostName, enc::encodeHeader(header));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, targetText("Processing file: \xE9t\xE9.adb - Done\n"));
  expectTables("1,\xE9t\xE9,caf\xE9,0,0,0,0,0,\n", "");
}

// Names and directories beyond the code page and beyond the classic length
// limit. Host names are UTF-8; a Windows build lists and opens them by their
// UTF-16 names and writes their text in its ANSI code page (1252 here), a
// POSIX build writes their bytes. Each file holds a record whose DWORD1 tells
// which file it was, so that every row shows the file it came from.
TEST_F(EndToEnd, EveryNameAndPathLengthIsReached) {
  struct File {
    std::string hostName;
    std::string windowsText;
    int windowsIndex;  // FileIndex in a Windows run, 0 for a file that is not converted
    int posixIndex;    // and in a POSIX run
  };
  enum class Form { kAbsolute, kTrailingSeparator, kForwardSlashes, kRelative };
  struct Case {
    const char* what;
    std::string dir;  // below the input directory, '/'-separated
    Form form;
    std::vector<File> files;
  };
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
  const Case cases[] = {
      {"a Japanese name among ASCII ones", "", Form::kAbsolute,
       {{"a.adb", "a.adb", 1, 1}, {"\u6b69\u304f.adb", "??.adb", 3, 3}, {"z.adb", "z.adb", 2, 2},
        // Its best fit in the code page is x.adb, but the name itself does not end in .adb.
        {"x.\uff41\uff44\uff42", "", 0, 0}}},
      // Both are written Lódz: each is still read from its own file.
      {"a best-fit name beside the name it fits", "", Form::kAbsolute,
       {{"\u0141\u00f3d\u017a.adb", "L\xF3" "dz.adb", 2, 2}, {"L\u00f3dz.adb", "L\xF3" "dz.adb", 1, 1}}},
      {"two names written alike", "", Form::kAbsolute,
       {{"\u8d70\u308b.adb", "??.adb", 2, 2}, {"\u6b69\u304f.adb", "??.adb", 1, 1}}},
      {"device names", "", Form::kAbsolute,
       {{"con.adb", "con.adb", 2, 2}, {"nul.adb", "nul.adb", 3, 3}, {"aux.adb", "aux.adb", 1, 1}}},
      {"a directory named outside the code page", "\u30c7\u30fc\u30bf", Form::kAbsolute,
       {{"a.adb", "a.adb", 1, 1}}},
      {"over 300 characters, absolute", deep + "/\u30c7\u30fc\u30bf", Form::kAbsolute,
       {{"\u00e9t\u00e9.adb", "\xE9t\xE9.adb", 2, 2}, {"con.adb", "con.adb", 1, 1}}},
      {"over 300 characters, relative", deep, Form::kRelative,
       {{"\u6b69\u304f.adb", "??.adb", 2, 2}, {"a.adb", "a.adb", 1, 1}}},
      {"a trailing separator", "", Form::kTrailingSeparator, {{"\u00e9t\u00e9.adb", "\xE9t\xE9.adb", 1, 1}}},
      {"forward slashes", "\u30c7\u30fc\u30bf", Form::kForwardSlashes, {{"a.adb", "a.adb", 1, 1}}},
  };
  const bool windows = testing::target().windows;
  const std::string sep = windows ? "\\" : "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    const std::string dir = c.dir.empty() ? input() : input() + "/" + c.dir;
    fs::create_directories(dir);
    std::vector<std::string> console(c.files.size());
    std::vector<std::string> adbRows(c.files.size());
    std::vector<std::string> anmRows(c.files.size());
    for (std::size_t tag = 0; tag < c.files.size(); ++tag) {
      const File& file = c.files[tag];
      enc::writeFileBytes(dir + "/" + file.hostName,
                          enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(tag))}));
      const int index = windows ? file.windowsIndex : file.posixIndex;
      if (index == 0) continue;
      const std::string text = windows ? file.windowsText : file.hostName;
      console[index - 1] = "Processing file: " + text + " - Done\n";
      adbRows[index - 1] = adbRow(index, text.substr(0, text.find('.')));
      anmRows[index - 1] = anmRow(1, index, static_cast<std::uint32_t>(tag));
    }
    std::string argument;
    switch (c.form) {
      case Form::kAbsolute: argument = targetPath(dir); break;
      case Form::kTrailingSeparator: argument = targetPath(dir) + sep; break;
      case Form::kForwardSlashes: argument = (windows ? "Z:" : "") + dir + "/"; break;
      case Form::kRelative: argument = targetPath(".." + sep + "in" + sep + c.dir); break;
    }
    const RunResult r = run({"u", argument});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string all[3];  // unconverted files leave their places at the end empty
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      all[0] += console[i];
      all[1] += adbRows[i];
      all[2] += anmRows[i];
    }
    EXPECT_EQ(r.out, targetText(all[0]));
    expectTables(all[1], all[2]);
  }
}

// On an interactive console every name reads as the system holds it: a
// Windows build writes its console in UTF-16 (which this terminal shows in
// UTF-8), a POSIX build writes the name's own bytes (UTF-8 here too).
TEST_F(EndToEnd, ConsoleShowsNamesAsTheSystemHoldsThem) {
  writeAdb("\u6b69\u304f.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("\u00e9t\u00e9.adb", enc::encodeFile({}, {recordWith(2)}));
  RunOptions options;
  options.terminal = true;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 0);
  // What a console host adds to the screen (cursor and title controls) and
  // the line ends aside, the lines are the names as they are.
  const std::string screen =
      std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r"), "");
  EXPECT_NE(screen.find("Processing file: \u6b69\u304f.adb - Done\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Processing file: \u00e9t\u00e9.adb - Done\n"), std::string::npos) << screen;
  // The tables keep the text of the code page.
  const std::string japanese = testing::target().windows ? "??" : "\u6b69\u304f";
  EXPECT_NE(table("ADB_ADB.csv").find("," + japanese + ","), std::string::npos);
}

TEST_F(EndToEnd, ShippedExamplesAreMadeByTheGeneratorAndConvertAsDocumented) {
  const std::string examples = std::string(KESTRUM_SOURCE_DIR) + "/examples";
  const std::string made = root_.path() + "/made";
  fs::create_directory(made);
  ASSERT_EQ(testing::runBuilt(KESTRUM_MAKE_EXAMPLES, {made}).status, 0);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(made)) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(testing::readFile(entry.path().string()),
              testing::readFile(examples + "/" + entry.path().filename().string()));
    ++count;
  }
  EXPECT_GT(count, 0);
  const RunResult r = run({"u", targetPath(examples)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, targetText(testing::readFile(examples + "/expected/console.txt")));
  EXPECT_EQ(table("ADB_ADB.csv"), targetText(testing::readFile(examples + "/expected/ADB_ADB.csv")));
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(testing::readFile(examples + "/expected/ADB_ANM.csv")));
}

// The example rows the README shows are rows of the shipped samples' tables.
TEST(Readme, ExampleRowsAreTheShippedSamplesRows) {
  const std::string readme = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/README.md");
  for (const char* table : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    SCOPED_TRACE(table);
    const std::string marker = std::string("<!-- example: ") + table + " -->\n```\n";
    const std::size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::size_t begin = at + marker.size();
    const std::string block = readme.substr(begin, readme.find("```", begin) - begin);
    const std::string expected = testing::readFile(std::string(KESTRUM_SOURCE_DIR) + "/examples/expected/" + table);
    const auto split = [](const std::string& text) {
      std::vector<std::string> out;
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
      }
      return out;
    };
    const std::vector<std::string> rows = split(expected);
    int shown = 0;
    for (const std::string& line : split(block)) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << line;
      ++shown;
    }
    EXPECT_GT(shown, 1);
  }
}

// An input under a write lease (as Samba with kernel oplocks and NFS servers
// hold them) is read once its holder lets go, as cat reads it.
TEST_F(EndToEnd, InputUnderALeaseIsReadOnceItsHolderLetsGo) {
  if (testing::target().windows) GTEST_SKIP() << "leases are a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(2)}));
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(3)}));
  testing::LeaseHolder lease(input() + "/b.adb", false);
  if (!lease.held()) GTEST_SKIP() << "this file system grants no leases: " << lease.refusal();
  const RunResult r = unpack();
  EXPECT_TRUE(lease.broken());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Processing file: a.adb - Done\nProcessing file: b.adb - Done\nProcessing file: c.adb - Done\n");
  expectTables(adbRow(1, "a") + adbRow(2, "b") + adbRow(3, "c"), anmRow(1, 1, 1) + anmRow(1, 2, 2) + anmRow(1, 3, 3));
}

// Files past 2 GiB, an input and an earlier table, are converted and replaced
// on 32-bit systems as on 64-bit ones. Sparse files: nothing of their size
// is written.
TEST_F(EndToEnd, FilesPastTwoGiBAreConvertedAndReplaced) {
  constexpr std::uintmax_t kLarge = 2200000000u;
  const std::string input = this->input() + "/large.adb";
  writeAdb("large.adb", enc::encodeFile({}, {recordWith(7)}));
  enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier table\n");
  std::error_code ec;
  for (const std::string& path : {input, work() + "/ADB_ADB.csv"}) {
    fs::resize_file(path, kLarge, ec);
    struct stat st;
    if (ec || ::stat(path.c_str(), &st) != 0 || static_cast<std::uintmax_t>(st.st_blocks) * 512 > (1u << 20)) {
      GTEST_SKIP() << "no sparse files of 2.2 GB here";
    }
  }
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, targetText("Processing file: large.adb - Done\n"));
  expectTables(adbRow(1, "large"), anmRow(1, 1, 7));
}

// Every file of a folder that can be listed can be opened, however long
// the folder's path: a path just under the system's limit, with a name that
// takes it past the limit.
TEST_F(EndToEnd, EveryFileOfAFolderThatCanBeListedIsOpened) {
  if (testing::target().windows) GTEST_SKIP() << "POSIX path limits";
  std::string dir = input();
  while (dir.size() < 3970 - 201) dir += "/" + std::string(200, 'd');
  dir += "/" + std::string(3970 - dir.size() - 1, 'e');
  ASSERT_EQ(dir.size(), 3970u);
  // Made a level at a time: no call here may take the whole path either.
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = dir.find('/', at + 1);
    made = dir.substr(0, next);
    if (!fs::exists(made)) fs::create_directory(made);
    at = next;
  }
  const std::string name = std::string(250, 'n') + ".adb";
  // The file's own path is past the limit: it is made relative to its folder.
  const std::string bytes = enc::encodeFile({}, {recordWith(5)});
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0) << std::strerror(errno);
  const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0) << std::strerror(errno);
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(file);
  ::close(folder);
  const RunResult r = run({"u", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processing file: " + name + " - Done\n");
  expectTables(adbRow(1, std::string(250, 'n')), anmRow(1, 1, 5));
}

}  // namespace
}  // namespace kestrum::testing
