// Failures: files that cannot be converted, tables that cannot be written,
// the program's own failures; statuses, messages and the whole lines kept.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <csignal>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "export/file_conversion.h"
#include "export/read_ahead.h"
#include "platform/platform.h"
#include "tests/build_kind.h"
#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

TEST_F(EndToEnd, MatchThatIsNotAFileCannotBeOpened) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  fs::create_directory(input() + "/old.adb");
  writeAdb("z.adb", enc::encodeFile({}, {recordWith(9)}));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\nProcessing file: old.adb - Error\n"));
  EXPECT_EQ(r.err, targetText("Can't open file for read\n"));
  expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
}

TEST_F(EndToEnd, DanglingLinkCannotBeOpened) {
  if (testing::target().windows) GTEST_SKIP() << "links are a POSIX matter";
  fs::create_symlink(input() + "/nowhere", input() + "/gone.adb");
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Processing file: gone.adb - Error\n");
  EXPECT_EQ(r.err, "Can't open file for read\n");
  expectTables("", "");
}

TEST_F(EndToEnd, FullDiskIsReportedAsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const char* full : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    SCOPED_TRACE(full);
    fs::remove(work() + "/ADB_ADB.csv");
    fs::remove(work() + "/ADB_ANM.csv");
    fs::create_symlink("/dev/full", work() + "/" + full);
    const RunResult r = unpack();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't write output\n"));
  }
}

TEST_F(EndToEnd, WriteFailureDuringAFileEndsItsLineWithError) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  // Room for both header lines and a's rows, not for b's records: a file
  // size limit on POSIX; on Windows (which has none) a disk that is full
  // from b's first row on.
  RunOptions options;
  if (testing::target().windows) {
    if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
    options = withFaults("WriteFile@ADB_ANM.csv:3:ERROR_DISK_FULL");
  } else {
    options.fileSizeLimit = static_cast<long long>(targetText(kAnmHeader + anmRow(1, 1, 1)).size()) + 10;
  }
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\nProcessing file: b.adb - Error\n"));
  EXPECT_EQ(r.err, targetText("Can't write output\n"));
  EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + adbRow(1, "a") + adbRow(2, "b")));
  // The part of b's row that the limit let through is taken back.
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + anmRow(1, 1, 1)));
}

// Whatever the point where a table stops taking bytes (here a file size
// limit, which makes the kernel write part of a line and then refuse the
// rest), each table ends as a prefix of the complete table, in whole lines,
// and the run says so. The limit is met as a user's shell meets it: with
// SIGXFSZ at its default, which would end the run if it let it. Over an
// earlier table larger than the limit, emptying needs no room either.
TEST_F(EndToEnd, WriteFailureLeavesOnlyWholeLinesInBothTables) {
  if (testing::target().windows) {
    GTEST_SKIP() << "Windows has no file size limit (WriteThatFailsPartWayLeavesWholeLines puts the same fault into "
                    "it)";
  }
  // A long name makes the ADB_ADB rows long, so that the limit falls inside
  // rows of either table.
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(22), recordWith(333)}));
  writeAdb("b" + std::string(200, 'x') + ".adb", enc::encodeFile({}, {recordWith(4444), recordWith(55555)}));
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(7)}));
  ASSERT_EQ(unpack().status, 0);
  const std::string adb = table("ADB_ADB.csv");
  const std::string anm = table("ADB_ANM.csv");
  const std::size_t longest = std::max(adb.size(), anm.size());
  const std::string newline = targetText("\n");
  for (const std::size_t earlier : {std::size_t{0}, 20 * longest}) {
    // From 32 bytes up: the limit binds the captured error stream too.
    for (std::size_t limit = 32; limit <= longest + 32; limit += longest / 11) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", earlier ADB_ADB.csv of " + std::to_string(earlier));
      fs::remove(work() + "/ADB_ADB.csv");
      fs::remove(work() + "/ADB_ANM.csv");
      if (earlier > 0) enc::writeFileBytes(work() + "/ADB_ADB.csv", std::string(earlier, 'x'));
      RunOptions options;
      options.fileSizeLimit = static_cast<long long>(limit);
      const RunResult r = unpack(options);
      const std::string gotAdb = table("ADB_ADB.csv");
      const std::string gotAnm = table("ADB_ANM.csv");
      for (const auto& [got, complete] :
           {std::pair<const std::string&, const std::string&>{gotAdb, adb}, {gotAnm, anm}}) {
        EXPECT_EQ(complete.compare(0, got.size(), got), 0) << got;
        EXPECT_LE(got.size(), limit);
        if (!got.empty()) {
          EXPECT_EQ(got.substr(got.size() - newline.size()), newline) << got;
        }
      }
      const bool whole = gotAdb == adb && gotAnm == anm;
      EXPECT_EQ(r.status, whole ? 0 : 3);
      EXPECT_EQ(r.err, whole ? "" : targetText("Can't write output\n"));
    }
  }
}

// A descriptor closed at start-up must not become a table's, or the console
// lines would be written into that table.
TEST_F(EndToEnd, ClosedStandardDescriptorsNeverReceiveATable) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  fs::create_directory(input() + "/b.adb");  // fails: the run writes to both streams
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    RunOptions options;
    options.closedDescriptor = closed;
    const RunResult r = unpack(options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, closed == 1 ? "" : targetText("Processing file: a.adb - Done\nProcessing file: b.adb - Error\n"));
    EXPECT_EQ(r.err, closed == 2 ? "" : targetText("Can't open file for read\n"));
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

TEST_F(EndToEnd, ClosedConsoleDoesNotStopTheConversion) {
  for (int i = 0; i < 50; ++i) writeAdb("f" + std::to_string(100 + i) + ".adb", enc::encodeFile({}, {recordWith(1)}));
  RunOptions options;
  options.closedStdout = true;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 0);
  std::string rows;
  for (int i = 1; i <= 50; ++i) rows += anmRow(1, i, 1);
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + rows));
}

// A read error is no end of file: reading this process's memory from
// address 0 fails with EIO although the file is a regular one.
TEST(ConvertAdbFile, UnreadableFileFailsInsteadOfLookingShort) {
  if (platform::kSeparator != '/' || !platform::InFile::open("/proc/self/mem").isOpen()) {
    GTEST_SKIP() << "needs /proc/self/mem";
  }
  std::string adb, anm;
  ExportTables tables{LineSink(adb), LineSink(anm)};
  const platform::Directory proc = platform::Directory::open("/proc/self/");
  const std::vector<platform::DirectoryEntry> files = {platform::DirectoryEntry("mem")};
  ReadAhead ahead(proc, files);
  const Conversion c = convertAdbFile(files[0], tables, 1, ahead.take(0));
  EXPECT_EQ(c.why.stop, Stop::kFileNotRead);
  EXPECT_EQ(c.why.failure.kind, platform::Failure::Kind::kSystem);
  EXPECT_EQ(adb, "");
  EXPECT_EQ(anm, "");
}

// What the entry does with an exception that reaches it: a line that says
// what failed, and the status of its own, never one that means something else.
TEST(ReportUncaught, SaysWhatFailedAndEndsWithItsOwnStatus) {
  const struct {
    const char* what;
    void (*raise)();
    const char* line;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Fatal Error: out of memory\n"},
      {"a standard exception", [] { throw std::runtime_error("vector too long"); },
       "Fatal Error: vector too long\n"},
      {"anything else", [] { throw 42; }, "Fatal Error: unexpected failure\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    platform::Console console(out, err);
    int status = -1;
    try {
      c.raise();
    } catch (...) {
      status = reportUncaught(console);
    }
    EXPECT_EQ(status, 7);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, (c.line));
  }
}

// Memory that runs out as the run starts (an address-space limit just above
// what the loader needs) ends the run with its own status and message, even
// where no exception can be thrown any more: never by a signal, never with a
// status that means something else.
TEST_F(EndToEnd, MemoryThatRunsOutAtStartUpEndsWithItsOwnStatus) {
  if (testing::target().windows || !testing::target().launcher.empty()) {
    GTEST_SKIP() << "an address-space limit binds the launcher too";
  }
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
  // Without a dynamic loader, the C library's own start-up is what fails
  // first, before any code of the program's runs.
  if (KESTRUM_STATIC_BUILD) GTEST_SKIP() << "a static build has no loader to mark where the program starts";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  const std::string adb = kAdbHeader + adbRow(1, "a");
  const std::string anm = kAnmHeader + anmRow(1, 1, 1) + anmRow(2, 1, 2);
  RunOptions options;
  const auto runWithin = [&](long long kib) {
    fs::remove(work() + "/ADB_ADB.csv");
    fs::remove(work() + "/ADB_ANM.csv");
    options.addressSpaceLimit = kib * 1024;
    return unpack(options);
  };
  // The smallest limit (in KiB) under which the run succeeds.
  long long fails = 256;
  long long works = 1 << 20;
  ASSERT_EQ(runWithin(works).status, 0);
  while (works - fails > 4) {
    const long long middle = (fails + works) / 2;
    (runWithin(middle).status == 0 ? works : fails) = middle;
  }
  // Below it, down to where the loader gives up before the program starts.
  int fatal = 0;
  for (long long kib = works - 4; kib > works - 4096; kib -= 4) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const RunResult r = runWithin(kib);
    // The dynamic loader's own status: the program never started.
    if (r.status == 127) break;
    ASSERT_LT(r.status, 128) << "ended by signal " << r.status - 128 << ": " << r.err;
    if (r.status == 0) continue;
    ++fatal;
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err.rfind("Fatal Error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const auto& [got, complete] : {std::pair<std::string, const std::string&>{table("ADB_ADB.csv"), adb},
                                        {table("ADB_ANM.csv"), anm}}) {
      EXPECT_EQ(complete.compare(0, got.size(), got), 0) << got;
      if (!got.empty()) {
        EXPECT_EQ(got.back(), '\n');
      }
    }
  }
  EXPECT_GT(fatal, 0) << "no limit let the program start and then run out";
}

// Memory that runs out at any allocation of a run, the listing's and the
// console's included, is one failure with its own status and one message:
// never a status that means something else, never two messages, and a run
// that wrote every line is a success. Each allocation is made to fail in
// turn, alone and with every one after it.
TEST_F(EndToEnd, MemoryThatRunsOutAnywhereIsOneFailure) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  // Files enough that the ones after the first are read ahead meanwhile.
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(3)}));
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(4)}));
  writeAdb("d.adb", enc::encodeFile({}, {recordWith(5)}));
  const std::string adb = targetText(kAdbHeader + adbRow(1, "a") + adbRow(2, "b") + adbRow(3, "c") + adbRow(4, "d"));
  const std::string anm = targetText(kAnmHeader + anmRow(1, 1, 1) + anmRow(2, 1, 2) + anmRow(1, 2, 3) +
                                     anmRow(1, 3, 4) + anmRow(1, 4, 5));
  const std::string counted = root_.path() + "/allocations";
  // Also on storage that makes every open wait, where files are read ahead
  // by threads: their allocations are counted and made to fail too.
  const std::pair<std::string, std::string> storages[] = {{"a fast disk", ""},
                                                          {"slow storage", rule("openat:0:SLOW", "CreateFileW:0:SLOW")}};
  for (const auto& [storage, calls] : storages) {
    SCOPED_TRACE(storage);
    RunOptions options;
    options.environment = {{"KESTRUM_COUNT_ALLOC", targetPath(counted)}, {"KESTRUM_FAIL_CALLS", calls}};
    ASSERT_EQ(unpack(options).status, 0);
    const long long allocations = std::stoll(testing::readFile(counted));
    ASSERT_GT(allocations, 0);
    int fatal = 0;
    for (const char* onwards : {"", "+"}) {
      for (long long n = 1; n <= allocations; ++n) {
        const std::string failing = std::to_string(n) + onwards;
        SCOPED_TRACE("allocation " + failing);
        options.environment = {{"KESTRUM_FAIL_ALLOC", failing}, {"KESTRUM_FAIL_CALLS", calls}};
        const RunResult r = unpack(options);
        const std::string gotAdb = table("ADB_ADB.csv");
        const std::string gotAnm = table("ADB_ANM.csv");
        if (r.status == 0) {
          EXPECT_EQ(r.err, "");
          EXPECT_EQ(gotAdb, adb);
          EXPECT_EQ(gotAnm, anm);
          continue;
        }
        ++fatal;
        ASSERT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(r.err, targetText("Fatal Error: out of memory\n"));
        for (const auto& [got, complete] : {std::pair<const std::string&, const std::string&>{gotAdb, adb},
                                            {gotAnm, anm}}) {
          EXPECT_EQ(complete.compare(0, got.size(), got), 0) << got;
          if (!got.empty()) {
            EXPECT_EQ(got.back(), '\n');
          }
        }
      }
    }
    EXPECT_GT(fatal, 0);
  }
}

// On a terminal too: the message that memory ran out begins a line of its
// own, never the end of a file's open line, wherever memory runs out (the
// notes for a stopped file are built there, so every allocation of theirs
// is made to fail too).
TEST_F(EndToEnd, MemoryThatRunsOutOnATerminalIsALineOfItsOwn) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  enc::HeaderValues claimsThree;
  claimsThree.animCount = 3;
  writeAdb("cut.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(2)));
  const std::string counted = root_.path() + "/allocations";
  RunOptions options;
  options.terminal = true;
  options.environment = {{"KESTRUM_COUNT_ALLOC", targetPath(counted)}};
  ASSERT_EQ(unpack(options).status, 2);
  const long long allocations = std::stoll(testing::readFile(counted));
  int fatal = 0;
  for (const char* onwards : {"", "+"}) {
    for (long long n = 1; n <= allocations; ++n) {
      const std::string failing = std::to_string(n) + onwards;
      SCOPED_TRACE("allocation " + failing);
      options.environment = {{"KESTRUM_FAIL_ALLOC", failing}};
      const RunResult r = unpack(options);
      const std::string screen = std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r"), "");
      ASSERT_TRUE(r.status == 2 || r.status == 7) << r.status << ": " << screen;
      if (r.status == 2) continue;
      ++fatal;
      const std::size_t at = screen.find("Fatal Error: out of memory");
      ASSERT_NE(at, std::string::npos) << screen;
      EXPECT_TRUE(at == 0 || screen[at - 1] == '\n') << screen;
    }
  }
  EXPECT_GT(fatal, 0);
}

// A person at a console is told why a run failed and what it did, on the
// error stream, after the documented lines; redirected, the run writes only
// those. Each case is run both ways.
TEST_F(EndToEnd, ConsoleSaysWhyARunStoppedAndScriptsSeeOnlyTheDocumentedLines) {
  const bool windows = testing::target().windows;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    void (*setUp)(const std::string& input, const std::string& work);
    std::vector<std::string> args;  // empty: u and the input directory
    int status;
    std::string out;
    std::string err;
    // The screen: the documented lines and the notes, each note to be equal,
    // or (ending in "*") to begin with what comes before the star.
    std::vector<std::string> screen;
    std::string faults = {};   // put into the run (platform/faults.h), where the program takes them
    std::string outFile = {};  // standard output redirected into this file of the work folder
  };
  const std::string twoDone = "Processing file: a.adb - Done\nProcessing file: b.adb - Error\n";
  const std::string missing = root_.path() + "/missing";
  const std::string empty = root_.path() + "/empty";
  const std::string missingArg = targetPath(missing) + (windows ? "\\" : "/");
  std::vector<Case> cases = {
      {"a file whose records stop short",
       [](const std::string& in, const std::string&) {
         enc::HeaderValues claimsThree;
         claimsThree.animCount = 3;
         enc::writeFileBytes(in + "/b.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(2)));
       },
       {}, 2, twoDone, "",
       {"Processing file: a.adb - Done", "Processing file: b.adb - Error",
        "Kestrum: b.adb: its header gives 3 records, the file holds 1",
        "Kestrum: stopped at file 2 of 3; 1 file after it was not converted"}},
      {"a file whose records stop short, two files after it",
       [](const std::string& in, const std::string&) {
         enc::HeaderValues claimsThree;
         claimsThree.animCount = 3;
         enc::writeFileBytes(in + "/b.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(2)));
         enc::writeFileBytes(in + "/d.adb", enc::encodeFile({}, {recordWith(4)}));
       },
       {}, 2, twoDone, "",
       {"Processing file: a.adb - Done", "Processing file: b.adb - Error",
        "Kestrum: b.adb: its header gives 3 records, the file holds 1",
        "Kestrum: stopped at file 2 of 4; 2 files after it were not converted"}},
      {"a directory named b.adb", [](const std::string& in, const std::string&) { fs::create_directory(in + "/b.adb"); },
       {}, 2, twoDone, "Can't open file for read\n",
       {"Processing file: a.adb - Done", "Processing file: b.adb - Error", "Can't open file for read",
        "Kestrum: cannot open b.adb: it is a directory",
        "Kestrum: stopped at file 2 of 3; 1 file after it was not converted"}},
      {"a missing folder", [](const std::string&, const std::string&) {}, {"u", targetPath(missing)}, 4, "",
       "Can't open input\n",
       {"Can't open input",
        windows ? "Kestrum: cannot list the folder " + missingArg + ": *"
                : "Kestrum: cannot list the folder " + missingArg + ": No such file or directory; both tables are as they were"}},
      {"a table that is a directory",
       [](const std::string&, const std::string& work) { fs::create_directory(work + "/ADB_ANM.csv"); }, {}, 3, "",
       "Can't create output\n",
       {"Can't create output",
        windows ? "Kestrum: cannot open ADB_ANM.csv for writing: *"
                : "Kestrum: cannot open ADB_ANM.csv for writing: Is a directory; both tables are as they were"}},
      {"a full disk",
       [](const std::string&, const std::string& work) { fs::create_symlink("/dev/full", work + "/ADB_ANM.csv"); },
       {}, 3, "", "Can't write output\n",
       {"Can't write output", windows ? "Kestrum: cannot write ADB_ANM.csv: *"
                                      : "Kestrum: cannot write ADB_ANM.csv: No space left on device; it holds the "
                                        "whole lines written before"}},
      {"a folder with no .adb file",
       // Its files are in a subfolder, which is not searched.
       [](const std::string& in, const std::string&) {
         fs::create_directories(in + "/../empty/sub");
         enc::writeFileBytes(in + "/../empty/sub/a.adb", enc::encodeFile({}, {recordWith(1)}));
       },
       {"u", targetPath(empty)}, 0, "", "",
       {windows ? std::string("Kestrum: no .adb file in *")
                : "Kestrum: no .adb file in " + empty + "/ (subfolders are not searched); ADB_ADB.csv and ADB_ANM.csv "
                  "in " + work() + " now hold their header lines alone"}},
      {"files too short for a header",
       [](const std::string& in, const std::string&) {
         enc::writeFileBytes(in + "/b.adb", "");
         enc::writeFileBytes(in + "/d.adb", std::string(43, 'x'));
       },
       {}, 0,
       "Processing file: a.adb - Done\nProcessing file: b.adb - Done\nProcessing file: c.adb - Done\n"
       "Processing file: d.adb - Done\n",
       "",
       {"Processing file: a.adb - Done", "Processing file: b.adb - Done", "Processing file: c.adb - Done",
        "Processing file: d.adb - Done",
        "Kestrum: 2 files converted, 2 records written to ADB_ADB.csv and ADB_ANM.csv in " +
            (windows ? std::string("*") : work()),
        "Kestrum: 2 files were too short to hold a header and gave no row: b.adb and d.adb"}},
      {"more files too short than are named",
       [](const std::string& in, const std::string&) {
         for (const char* name : {"b1.adb", "b2.adb", "b3.adb", "b4.adb", "b5.adb"}) enc::writeFileBytes(in + "/" + name, "");
       },
       {}, 0,
       "Processing file: a.adb - Done\nProcessing file: b1.adb - Done\nProcessing file: b2.adb - Done\n"
       "Processing file: b3.adb - Done\nProcessing file: b4.adb - Done\nProcessing file: b5.adb - Done\n"
       "Processing file: c.adb - Done\n",
       "",
       {"Processing file: a.adb - Done", "Processing file: b1.adb - Done", "Processing file: b2.adb - Done",
        "Processing file: b3.adb - Done", "Processing file: b4.adb - Done", "Processing file: b5.adb - Done",
        "Processing file: c.adb - Done",
        "Kestrum: 2 files converted, 2 records written to ADB_ADB.csv and ADB_ANM.csv in " +
            (windows ? std::string("*") : work()),
        "Kestrum: 5 files were too short to hold a header and gave no row: b1.adb, b2.adb, b3.adb and 2 more"}},
      {"a run that succeeds", [](const std::string&, const std::string&) {}, {}, 0,
       "Processing file: a.adb - Done\nProcessing file: c.adb - Done\n", "",
       {"Processing file: a.adb - Done", "Processing file: c.adb - Done",
        "Kestrum: 2 files converted, 2 records written to ADB_ADB.csv and ADB_ANM.csv in " +
            (windows ? std::string("*") : work())}},
  };
  cases.push_back({"standard output into ADB_ADB.csv", [](const std::string&, const std::string&) {}, {}, 3, "",
                   "Can't create output\n",
                   {"Can't create output",
                    "Kestrum: standard output or the error stream writes into ADB_ADB.csv; this run wrote neither "
                    "table (a shell's > empties its file before the run begins, a >> leaves it as it was)"},
                   "", "ADB_ADB.csv"});
  cases.push_back({"ADB_ANM.csv a link to ADB_ADB.csv",
                   [](const std::string&, const std::string& work) {
                     enc::writeFileBytes(work + "/ADB_ADB.csv", "earlier\n");
                     fs::create_hard_link(work + "/ADB_ADB.csv", work + "/ADB_ANM.csv");
                   },
                   {}, 3, "", "Can't create output\n",
                   {"Can't create output",
                    "Kestrum: ADB_ANM.csv is the same file as ADB_ADB.csv; both tables are as they were"}});
  if (!windows) {
    cases.push_back({"a socket named b.adb",
                     [](const std::string& in, const std::string&) {
                       const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       const std::string path = in + "/b.adb";
                       ASSERT_LT(path.size(), sizeof address.sun_path);
                       std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                       ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
                       ::close(s);
                     },
                     {}, 2, twoDone, "Can't open file for read\n",
                     {"Processing file: a.adb - Done", "Processing file: b.adb - Error", "Can't open file for read",
                      "Kestrum: cannot open b.adb: it is a socket",
                      "Kestrum: stopped at file 2 of 3; 1 file after it was not converted"}});
  }
  if (whyNoFaults().empty()) {
    // The status of a run that a stop ended (under Wine, Windows' own, cut
    // to its low byte), and the words of a reason where each system has its own.
    const int stopped = windows ? 0xC000013A & 0xFF : 128 + SIGINT;
    const auto either = [windows](const std::string& posix, const std::string& start) {
      return windows ? start + "*" : posix;
    };
    const std::string in = windows ? std::string("*") : work();
    cases.push_back({"a file whose records stop short, then ADB_ANM.csv fails as it is closed",
                     [](const std::string& in, const std::string&) {
                       enc::HeaderValues claimsThree;
                       claimsThree.animCount = 3;
                       enc::writeFileBytes(in + "/b.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(2)));
                     },
                     {}, 3, twoDone, "Can't write output\n",
                     {"Processing file: a.adb - Done", "Processing file: b.adb - Error",
                      "Kestrum: b.adb: its header gives 3 records, the file holds 1",
                      "Kestrum: stopped at file 2 of 3; 1 file after it was not converted", "Can't write output",
                      either("Kestrum: cannot write ADB_ANM.csv: Input/output error; it holds the whole lines written "
                             "before",
                             "Kestrum: cannot write ADB_ANM.csv: ")},
                     rule("close@ADB_ANM.csv:1:EIO", "CloseHandle@ADB_ANM.csv:1:ERROR_IO_DEVICE")});
    cases.push_back({"a stop as ADB_ANM.csv is held", [](const std::string&, const std::string&) {}, {}, stopped,
                     "", "", {"Kestrum: interrupted before the run touched either table; both are as they were"},
                     rule("flock:2:INT", "CreateFileW@ADB_ANM.csv:1:INT")});
    // The signal comes with the second record's row, which is written whole.
    cases.push_back({"a stop within a file",
                     [](const std::string& in, const std::string&) {
                       std::vector<enc::RecordValues> five;
                       for (std::uint32_t r = 1; r <= 5; ++r) five.push_back(recordWith(r));
                       enc::writeFileBytes(in + "/b.adb", enc::encodeFile({}, five));
                     },
                     {}, stopped, "Processing file: a.adb - Done\nProcessing file: b.adb", "",
                     {"Processing file: a.adb - Done", "Processing file: b.adb",
                      "Kestrum: interrupted at file 2 of 3; every line written is whole; 1 file not converted",
                      "Kestrum: b.adb was cut: its ADB_ADB.csv row and 2 of its 5 records are in the tables"},
                     rule("write@ADB_ANM.csv:4:INT", "WriteFile@ADB_ANM.csv:4:INT")});
    // The signal comes with a.adb's one record, whose row is written whole.
    cases.push_back({"a stop between two files", [](const std::string&, const std::string&) {}, {}, stopped,
                     "Processing file: a.adb - Done\n", "",
                     {"Processing file: a.adb - Done",
                      "Kestrum: interrupted after file 1 of 2; every line written is whole; 1 file not converted"},
                     rule("write@ADB_ANM.csv:2:INT", "WriteFile@ADB_ANM.csv:2:INT")});
    // The signal comes while b.adb's first bytes are read: no row of it is begun.
    cases.push_back({"a stop while a file's first bytes are read",
                     [](const std::string& in, const std::string&) {
                       enc::writeFileBytes(in + "/b.adb", enc::encodeFile({}, {recordWith(2)}));
                     },
                     {}, stopped, "Processing file: a.adb - Done\nProcessing file: b.adb", "",
                     {"Processing file: a.adb - Done", "Processing file: b.adb",
                      "Kestrum: interrupted at file 2 of 3; every line written is whole; 1 file not converted",
                      "Kestrum: the stop came before the first row of b.adb: none of its rows are in the tables"},
                     rule("read@b.adb:1:INT", "ReadFile@b.adb:1:INT")});
    cases.push_back({"ADB_ANM.csv that cannot be emptied", [](const std::string&, const std::string&) {}, {}, 3, "",
                     "Can't create output\n",
                     {"Can't create output",
                      either("Kestrum: cannot empty ADB_ANM.csv: Input/output error; both tables are as they were",
                             "Kestrum: cannot empty ADB_ANM.csv: ")},
                     rule("ftruncate@ADB_ANM.csv:1:EIO", "SetEndOfFile@ADB_ANM.csv:1:ERROR_IO_DEVICE")});
    cases.push_back({"a stop after the last line of a folder with no .adb file",
                     [](const std::string& in, const std::string&) { fs::create_directories(in + "/../empty"); },
                     {"u", targetPath(empty)}, stopped, "", "",
                     {"Kestrum: interrupted after the last line; the tables are complete: 0 files converted, 0 records "
                      "written to ADB_ADB.csv and ADB_ANM.csv in " + in},
                     rule("close@ADB_ADB.csv:1:INT", "CloseHandle@ADB_ADB.csv:1:INT")});
    cases.push_back({"a stop after the last line", [](const std::string&, const std::string&) {}, {}, stopped,
                     "Processing file: a.adb - Done\nProcessing file: c.adb - Done\n", "",
                     {"Processing file: a.adb - Done", "Processing file: c.adb - Done",
                      "Kestrum: interrupted after the last line; the tables are complete: 2 files converted, 2 records "
                      "written to ADB_ADB.csv and ADB_ANM.csv in " + in},
                     rule("close@ADB_ADB.csv:1:INT", "CloseHandle@ADB_ADB.csv:1:INT")});
  }
  if (!root) {
    // Root reads whatever the permissions say.
    cases.push_back({"an unreadable file",
                     [](const std::string& in, const std::string&) {
                       enc::writeFileBytes(in + "/b.adb", enc::encodeFile({}, {recordWith(2)}));
                       fs::permissions(in + "/b.adb", fs::perms::none);
                     },
                     {}, 2, twoDone, "Can't open file for read\n",
                     {"Processing file: a.adb - Done", "Processing file: b.adb - Error", "Can't open file for read",
                      windows ? "Kestrum: cannot open b.adb: *" : "Kestrum: cannot open b.adb: Permission denied",
                      "Kestrum: stopped at file 2 of 3; 1 file after it was not converted"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(terminal ? "on a terminal" : "redirected");
      resetFolders();
      writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
      writeAdb("c.adb", enc::encodeFile({}, {recordWith(3)}));
      c.setUp(input(), work());
      RunOptions options = c.faults.empty() ? RunOptions{} : withFaults(c.faults);
      options.terminal = terminal;
      options.outFile = c.outFile;
      const RunResult r = c.args.empty() ? unpack(options) : run(c.args, options);
      EXPECT_EQ(r.status, c.status);
      if (!windows) {
        EXPECT_EQ(r.signal, c.status > 128 ? c.status - 128 : 0);
      }
      if (!terminal) {
        EXPECT_EQ(r.out, targetText(c.out));
        EXPECT_EQ(r.err, targetText(c.err));
        continue;
      }
      // What a console host adds (cursor and title controls) and CRs aside.
      const std::string screen =
          std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r"), "");
      std::vector<std::string> shown;
      bool wrapped = false;
      for (std::size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end == start) continue;
        const std::string line = screen.substr(start, end - start);
        if (wrapped) {
          shown.back() += line;
        } else {
          shown.push_back(line);
        }
        // A console window breaks a line at its width, 80 columns.
        wrapped = windows && line.size() == 80;
      }
      ASSERT_EQ(shown.size(), c.screen.size()) << screen;
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string& want = c.screen[i];
        if (!want.empty() && want.back() == '*') {
          EXPECT_EQ(shown[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << screen;
        } else {
          EXPECT_EQ(shown[i], want) << screen;
        }
      }
    }
  }
}

// A fault rule that means nothing (a mistyped call, error or count) ends the
// run before it does anything, naming the rule, with a status of its own: a
// test whose rule is mistyped fails instead of passing with no fault tried.
TEST_F(EndToEnd, FaultRuleThatMeansNothingEndsTheRunAtOnce) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::string bad[] = {
      rule("wrtie:1:EIO", "WrtieFile:1:ERROR_IO_DEVICE"),  // no such call
      rule("write:1:EOI", "WriteFile:1:ERROR_IO_DEVIEC"),  // no such error
      rule("write:x:EIO", "WriteFile:x:ERROR_IO_DEVICE"),  // no count
      rule("write:1", "WriteFile:1"),                      // no WHAT
      rule("write@:1:EIO", "WriteFile@:1:ERROR_IO_DEVICE"),
      rule("openat:0:SLOWLY", "CreateFileW:0:SLOWLY"),
  };
  for (const std::string& meaningless : bad) {
    // Alone, and after a rule that means something.
    for (const std::string& rules : {meaningless, rule("read:9:EIO", "ReadFile:9:ERROR_IO_DEVICE") + "," + meaningless}) {
      SCOPED_TRACE(rules);
      resetWork();
      const RunResult r = unpack(withFaults(rules));
      EXPECT_EQ(r.status, 64);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Kestrum: KESTRUM_FAIL_CALLS: the rule '" + meaningless + "' means nothing: "),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(tableExists("ADB_ADB.csv"));
      EXPECT_FALSE(tableExists("ADB_ANM.csv"));
    }
  }
  // Empty rules between commas are no rules; the run is as any other.
  const RunResult r = unpack(withFaults(","));
  EXPECT_EQ(r.status, 0) << r.err;
}

// A log of an unattended run (both streams into one file, as the man page's
// example makes it) holds the notes when KESTRUM_NOTES=always asks for them,
// each on a line of its own after the fixed line it belongs with; never,
// not even at a terminal, when it says never; and, unset or anything else,
// not at all, as before (anything else is said in one note at a terminal).
TEST_F(EndToEnd, NotesGoIntoALogWhenAskedFor) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  fs::create_directory(input() + "/b.adb");
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(3)}));
  const std::string bare = targetText("Processing file: a.adb - Done\nProcessing file: b.adb") +
                           targetText("Can't open file for read\n") + targetText(" - Error\n");
  const std::string notes = targetText("Kestrum: cannot open b.adb: it is a directory\n"
                                       "Kestrum: stopped at file 2 of 3; 1 file after it was not converted\n");
  struct Case {
    const char* value;  // null: unset
    bool terminal;
    std::string log;  // what the log holds (redirected), or the notes shown (terminal)
  };
  const Case cases[] = {{nullptr, false, bare},     {"always", false, bare + notes}, {"never", false, bare},
                        {"sometimes", false, bare}, {"never", true, ""},             {"sometimes", true, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value != nullptr ? c.value : "unset") + (c.terminal ? " at a terminal" : " in a log"));
    resetWork();
    RunOptions options;
    options.cwd = work();
    if (c.value != nullptr) options.environment = {{"KESTRUM_NOTES", c.value}};
    if (c.terminal) {
      options.terminal = true;
      const RunResult r = unpack(options);
      EXPECT_EQ(r.status, 2);
      if (c.log.empty()) {
        EXPECT_EQ(r.out.find("Kestrum: "), std::string::npos) << r.out;
      } else {
        // Said once, first (a console may fold it), and the notes of the run as ever after it.
        const std::size_t said = r.out.find("Kestrum: KESTRUM_NOTES=sometimes is taken as unset");
        EXPECT_EQ(said, r.out.find("Kestrum: ")) << r.out;
        EXPECT_LT(said, r.out.find("Processing file: ")) << r.out;
        EXPECT_EQ(r.out.find("KESTRUM_NOTES", said + 20), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Kestrum: stopped at file 2 of 3"), std::string::npos) << r.out;
      }
      continue;
    }
    std::string command;
    if (!testing::target().launcher.empty()) command += "'" + testing::target().launcher + "' ";
    command += "'" + testing::target().exe + "' u '" + targetPath(input()) + "' > log 2>&1";
    const RunResult r = testing::runCommand({"sh", "-c", command}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readFile(work() + "/log"), c.log);
  }
}

// A file name drives no terminal: on one its control bytes are shown as
// escapes; every other stream gets the bytes as they are, for scripts.
TEST_F(EndToEnd, NamesAreShownSafelyOnATerminalAndAsTheyAreElsewhere) {
  if (testing::target().windows) GTEST_SKIP() << "names with control bytes are POSIX names";
  const std::string names[] = {"\x1b[2Jx.adb", "c\rd.adb", "e\xc2\x9b" "31m.adb", "t\x1b]0;title\x07.adb"};
  for (const std::string& name : names) writeAdb(name, enc::encodeFile({}, {recordWith(1)}));
  std::string redirected;
  for (const std::string& name : names) redirected += "Processing file: " + name + " - Done\n";
  EXPECT_EQ(unpack().out, redirected);
  struct Case {
    const char* locale;
    const char* c1;  // how the UTF-8 C1 control in the third name is shown
  };
  for (const Case& c : {Case{"C.UTF-8", "\\u009b"}, Case{"C", "\xc2\\x9b"}}) {
    SCOPED_TRACE(c.locale);
    RunOptions options;
    options.terminal = true;
    options.environment = {{"LC_ALL", c.locale}};
    const RunResult r = unpack(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processing file: \\x1b[2Jx.adb - Done\n"
                     "Processing file: c\\rd.adb - Done\n"
                     "Processing file: e" + std::string(c.c1) + "31m.adb - Done\n"
                     "Processing file: t\\x1b]0;title\\x07.adb - Done\n"
                     "Kestrum: 4 files converted, 4 records written to ADB_ADB.csv and ADB_ANM.csv in " +
                         work() + "\n");
  }
}

}  // namespace
}  // namespace kestrum::testing
