// Runs the real executable on directories made here and checks everything it
// leaves behind: standard output, the error stream, the status and both tables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/adb_encoder.h"
#include "tests/process_runner.h"

namespace kestrum {
namespace {

namespace enc = encoder;
namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::targetPath;
using testing::targetText;

const std::string kAdbHeader = "ADB_ADB,FileName,Name,DWORD1,DWORD2,FLOAT3,FLOAT4,FLOAT5\n";
const std::string kAnmHeader =
    "ADB_ANM,ADB_ADB,Name,DWORD1,DWORD2_1,DWORD2_2,DWORD2_3,DWORD2_4,DWORD2_5,DWORD3_1,DWORD3_2,"
    "DWORD3_3,DWORD3_4,DWORD3_5,DWORD4,DWORD5,FLOAT6,DWORD7,DWORD8,DWORD9,DWORD10,DWORD11,DWORD12,"
    "DWORD13,DWORD14,DWORD15,DWORD16,DWORD17,DWORD18\n";
// The 25 values after DWORD1 of a record whose other fields are all zero.
const std::string kZeroTail = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";

enc::RecordValues recordWith(std::uint32_t dword1) {
  enc::RecordValues r;
  r.name = "R";
  r.dword1 = dword1;
  return r;
}

std::string anmRow(int recordIndex, int fileIndex, std::uint32_t dword1) {
  return std::to_string(recordIndex) + "," + std::to_string(fileIndex) + ",R," + std::to_string(dword1) +
         "," + kZeroTail;
}

std::string adbRow(int fileIndex, const std::string& baseName) {
  return std::to_string(fileIndex) + "," + baseName + ",,0,0,0,0,0,\n";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(input());
    fs::create_directory(work());
  }

  std::string input() const { return root_.path() + "/in"; }
  std::string work() const { return root_.path() + "/work"; }

  void writeAdb(const std::string& name, const std::string& bytes) const {
    enc::writeFileBytes(input() + "/" + name, bytes);
  }

  // Runs Kestrum in the work directory; the input directory is the default path.
  RunResult run(std::vector<std::string> args, RunOptions options = {}) const {
    options.cwd = work();
    return testing::runTarget(args, options);
  }
  RunResult unpack(RunOptions options = {}) const {
    return run({"u", targetPath(input())}, std::move(options));
  }

  std::string table(const char* name) const { return testing::readFile(work() + "/" + name); }
  bool tableExists(const char* name) const { return testing::fileExists(work() + "/" + name); }

  void expectTables(const std::string& adbRows, const std::string& anmRows) const {
    EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + adbRows));
    EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + anmRows));
  }

  testing::TempDir root_;
};

TEST_F(EndToEnd, UsageForAnyOtherCommandLine) {
  const std::vector<std::string> cases[] = {{}, {"u"}, {"u", "d", "extra"}, {"x", "d"}, {"", "d"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), targetText("Animation database utilies v0.4\n"));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 13);
    EXPECT_FALSE(tableExists("ADB_ADB.csv"));
  }
}

TEST_F(EndToEnd, PackLeavesEverythingAlone) {
  writeAdb("walk.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const auto& args : {std::vector<std::string>{"p", targetPath(input())}, {"P", "missing"}, {"pack", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(work()));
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

TEST_F(EndToEnd, ShortFileIsDoneWithoutRowsAndUsesUpItsNumber) {
  writeAdb("a.adb", std::string(20, '\x01'));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(5)}));
  writeAdb(".adb", enc::encodeHeader({}));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, targetText("Processing file: .adb - Done\n"
                              "Processing file: a.adb - Done\n"
                              "Processing file: b.adb - Done\n"));
  expectTables(adbRow(1, "") + adbRow(3, "b"), anmRow(1, 3, 5));
}

TEST_F(EndToEnd, CountsThatAnnounceNoRecords) {
  enc::HeaderValues negative;
  negative.animCount = -1;
  writeAdb("neg.adb", enc::encodeHeader(negative) + enc::encodeRecord(recordWith(1)));
  writeAdb("zero.adb", enc::encodeHeader({}) + "ignored");
  writeAdb("tail.adb", enc::encodeFile({}, {recordWith(4)}) + "bytes after the last record");
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectTables(adbRow(1, "neg") + adbRow(2, "tail") + adbRow(3, "zero"), anmRow(1, 2, 4));
}

TEST_F(EndToEnd, MissingRecordsStopTheRunAndKeepWhatWasRead) {
  enc::HeaderValues claimsThree;
  claimsThree.animCount = 3;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("b.adb", enc::encodeHeader(claimsThree) + enc::encodeRecord(recordWith(1)) +
                        enc::encodeRecord(recordWith(2)) + "partial");
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(3)}));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\n"
                              "Processing file: b.adb - Error\n"));
  expectTables(adbRow(1, "a") + adbRow(2, "b"), anmRow(1, 1, 1) + anmRow(1, 2, 1) + anmRow(2, 2, 2));
}

TEST_F(EndToEnd, LargestCountCostsNothing) {
  enc::HeaderValues huge;
  huge.animCount = 2147483647;
  writeAdb("huge.adb", enc::encodeHeader(huge) + enc::encodeRecord(recordWith(1)));
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 2);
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

TEST_F(EndToEnd, MissingDirectoryLeavesEarlierTablesAlone) {
  enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb");
  enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm");
  enc::writeFileBytes(root_.path() + "/plain.txt", "a file, not a directory");
  for (const std::string& path : {input() + "/missing", root_.path() + "/plain.txt"}) {
    SCOPED_TRACE(path);
    const RunResult r = run({"u", targetPath(path)});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't open input\n"));
    EXPECT_EQ(table("ADB_ADB.csv"), "earlier adb");
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm");
  }
}

// Both tables are held before either is emptied: if one cannot be opened,
// the other keeps what an earlier run (or a hand edit) left in it.
TEST_F(EndToEnd, TableThatCannotBeCreatedLeavesBothAsTheyWere) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const auto& [blocked, kept] : {std::pair<const char*, const char*>{"ADB_ANM.csv", "ADB_ADB.csv"},
                                      {"ADB_ADB.csv", "ADB_ANM.csv"}}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(work());
    fs::create_directory(work());
    enc::writeFileBytes(work() + "/" + kept, "edited by hand\n");
    fs::create_directory(work() + "/" + blocked);
    const RunResult r = unpack();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't create output\n"));
    EXPECT_EQ(table(kept), "edited by hand\n");
    EXPECT_TRUE(fs::is_directory(work() + "/" + blocked));
  }
}

// A table another writer holds (here the test, by the lock a run takes) is
// one that cannot be opened: the run stops before either table is emptied.
TEST_F(EndToEnd, TableHeldByAnotherWriterIsLeftAlone) {
  if (testing::target().windows) GTEST_SKIP() << "Windows holds tables by share mode; see TwoRunsInOneFolder";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const char* held : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    SCOPED_TRACE(held);
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm");
    const int holder = ::open((work() + "/" + held).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const RunResult r = unpack();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't create output\n");
    EXPECT_EQ(table("ADB_ADB.csv"), "earlier adb");
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm");
    ::close(holder);
    EXPECT_EQ(unpack().status, 0);
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// A standard stream redirected into a table (by mistake: "> ADB_ADB.csv")
// would write the console lines over its rows. The run refuses before it
// empties or writes anything; what the shell emptied is the shell's.
TEST_F(EndToEnd, StandardStreamIntoATableIsRefused) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  struct Case {
    const char* redirect;  // as a shell writes it
    bool error;            // the error stream rather than standard output
    const char* into;
    const char* other;
  };
  const Case cases[] = {{"> ADB_ADB.csv", false, "ADB_ADB.csv", "ADB_ANM.csv"},
                        {"> ADB_ANM.csv", false, "ADB_ANM.csv", "ADB_ADB.csv"},
                        {"2> ADB_ANM.csv", true, "ADB_ANM.csv", "ADB_ADB.csv"},
                        {"2> ADB_ADB.csv", true, "ADB_ADB.csv", "ADB_ANM.csv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    RunResult r;
    const auto options = [](const std::string& cwd) {
      RunOptions o;
      o.cwd = cwd;
      return o;
    };
    if (testing::target().windows) {
      // Through cmd.exe, whose redirection is what Windows users meet.
      r = testing::runCommand({testing::target().launcher, "cmd", "/c",
                               targetPath(testing::target().exe) + " u " + targetPath(input()) + " " + c.redirect},
                              options(work()));
    } else {
      RunOptions options;
      (c.error ? options.errFile : options.outFile) = c.into;
      r = unpack(options);
    }
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error ? "" : targetText("Can't create output\n"));
    // The one message reaches the table only when the error stream is it.
    EXPECT_EQ(table(c.into), c.error ? targetText("Can't create output\n") : "");
    EXPECT_EQ(table(c.other), std::string(c.other) == "ADB_ADB.csv" ? "earlier adb\n" : "earlier anm\n");
  }
  // Into any other file, the same run converts as usual.
  RunOptions options;
  options.outFile = "console.txt";
  EXPECT_EQ(unpack(options).status, 0);
  EXPECT_EQ(table("console.txt"), targetText("Processing file: a.adb - Done\n"));
  expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
}

// Devices are tables like any file: /dev/null takes a table's rows (and,
// as standard output, the console's) without the run refusing it.
TEST_F(EndToEnd, NullDeviceAsATableIsWrittenAsAnyFile) {
  if (testing::target().windows || !fs::exists("/dev/null")) GTEST_SKIP() << "/dev/null is a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  fs::create_symlink("/dev/null", work() + "/ADB_ANM.csv");
  RunOptions options;
  options.outFile = "/dev/null";
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(table("ADB_ADB.csv"), kAdbHeader + adbRow(1, "a"));
}

// A table that is a FIFO is opened without waiting: with no reader the run
// cannot start, and says so; with one, the reader gets the exact table.
TEST_F(EndToEnd, TableThatIsAFifoNeverBlocksTheRun) {
  if (testing::target().windows) GTEST_SKIP() << "FIFOs are a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  for (const auto& [fifo, kept] : {std::pair<const char*, const char*>{"ADB_ANM.csv", "ADB_ADB.csv"},
                                   {"ADB_ADB.csv", "ADB_ANM.csv"}}) {
    SCOPED_TRACE(fifo);
    fs::remove_all(work());
    fs::create_directory(work());
    enc::writeFileBytes(work() + "/" + kept, "edited by hand\n");
    ASSERT_EQ(::mkfifo((work() + "/" + fifo).c_str(), 0644), 0);
    const RunResult alone = unpack();
    EXPECT_EQ(alone.status, 3);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, "Can't create output\n");
    EXPECT_EQ(table(kept), "edited by hand\n");

    // A reader that is there before the run and reads until the run is over.
    const int reader = ::open((work() + "/" + fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunResult withReader;
    std::atomic<bool> done{false};
    std::thread run([&] {
      withReader = unpack();
      done = true;
    });
    std::string received;
    for (;;) {
      const bool over = done;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
      if (over) break;
      ::usleep(1000);
    }
    run.join();
    ::close(reader);
    EXPECT_EQ(withReader.status, 0);
    EXPECT_EQ(withReader.err, "");
    const std::string adbTable = kAdbHeader + adbRow(1, "a");
    const std::string anmTable = kAnmHeader + anmRow(1, 1, 1) + anmRow(2, 1, 2);
    const bool fifoIsAnm = std::string(fifo) == "ADB_ANM.csv";
    EXPECT_EQ(received, fifoIsAnm ? anmTable : adbTable);
    EXPECT_EQ(table(kept), fifoIsAnm ? adbTable : anmTable);
  }
}

// Whatever the point where a table stops taking bytes (here a file size
// limit, which makes the kernel write part of a line and then refuse the
// rest), each table ends as a prefix of the complete table, in whole lines,
// and the run says so. The limit is met as a user's shell meets it: with
// SIGXFSZ at its default, which would end the run if it let it. Over an
// earlier table larger than the limit, emptying needs no room either.
TEST_F(EndToEnd, WriteFailureLeavesOnlyWholeLinesInBothTables) {
  // Under Wine the limit binds Wine's own server, which may start with the run.
  if (testing::target().windows) GTEST_SKIP() << "a POSIX file size limit";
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

// map_and_wait of the Windows build under test, keeping one file mapped
// into memory as a viewer does, until the object goes.
class MappingViewer {
 public:
  explicit MappingViewer(const std::string& hostPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> words = {testing::target().launcher, testing::target().mapper, targetPath(hostPath)};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~MappingViewer() {
    ::close(input_);  // its standard input ends: it unmaps and exits
    ::close(output_);
    int wstatus;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  // True once the file is mapped; false if the viewer ended first.
  bool mapped() {
    std::string said;
    char buffer[64];
    ssize_t n;
    while (said.find("mapped") == std::string::npos &&
           ((n = ::read(output_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    }
    return said.find("mapped") != std::string::npos;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Windows refuses to shorten a file that a program keeps mapped into memory.
// Whichever table that is, the run cannot start, and both tables keep their
// earlier contents, although ADB_ADB.csv is emptied first.
TEST_F(EndToEnd, TableKeptMappedByAViewerLeavesBothAsTheyWere) {
  if (!testing::target().windows) GTEST_SKIP() << "a mapped file can be emptied on POSIX systems";
  if (testing::target().mapper.empty()) GTEST_SKIP() << "no map_and_wait given (--mapper)";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  // Larger than a copy buffer, so that writing the bytes back takes many writes.
  std::string adbEarlier;
  for (int i = 0; adbEarlier.size() < 200000; ++i) adbEarlier += "edited by hand, line " + std::to_string(i) + "\r\n";
  const std::string anmEarlier = "earlier anm\r\n";
  for (const char* mapped : {"ADB_ANM.csv", "ADB_ADB.csv"}) {
    SCOPED_TRACE(mapped);
    enc::writeFileBytes(work() + "/ADB_ADB.csv", adbEarlier);
    enc::writeFileBytes(work() + "/ADB_ANM.csv", anmEarlier);
    {
      MappingViewer viewer(work() + "/" + mapped);
      ASSERT_TRUE(viewer.mapped());
      const RunResult r = unpack();
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, targetText("Can't create output\n"));
      EXPECT_EQ(table("ADB_ADB.csv"), adbEarlier);
      EXPECT_EQ(table("ADB_ANM.csv"), anmEarlier);
    }
    // Once the viewer has let go, the run goes through.
    EXPECT_EQ(unpack().status, 0);
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

int leaseFd = -1;
volatile std::sig_atomic_t leaseBroken = 0;

// A lease holder lets go when told to, as a file server does.
void giveUpLease(int) {
  leaseBroken = 1;
  ::fcntl(leaseFd, F_SETLEASE, F_UNLCK);
}

// An input under a write lease (as Samba with kernel oplocks and NFS servers
// hold them) is read once its holder lets go, as cat reads it.
TEST_F(EndToEnd, InputUnderALeaseIsReadOnceItsHolderLetsGo) {
  if (testing::target().windows) GTEST_SKIP() << "leases are a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(2)}));
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(3)}));
  struct sigaction action {};
  action.sa_handler = giveUpLease;
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGIO, &action, nullptr), 0);
  leaseFd = ::open((input() + "/b.adb").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaseFd, 0);
  if (::fcntl(leaseFd, F_SETLEASE, F_WRLCK) != 0) {
    ::close(leaseFd);
    GTEST_SKIP() << "this file system grants no leases: " << std::strerror(errno);
  }
  leaseBroken = 0;
  const RunResult r = unpack();
  ::close(leaseFd);
  EXPECT_EQ(leaseBroken, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Processing file: a.adb - Done\nProcessing file: b.adb - Done\nProcessing file: c.adb - Done\n");
  expectTables(adbRow(1, "a") + adbRow(2, "b") + adbRow(3, "c"), anmRow(1, 1, 1) + anmRow(1, 2, 2) + anmRow(1, 3, 3));
}

// The first run is kept in the middle of its work: its console output is a
// pipe that the test stops reading, so it cannot finish until the test reads
// on. The second run meanwhile finds the tables held.
TEST_F(EndToEnd, TwoRunsInOneFolder) {
  std::string adbRows;
  std::string anmRows;
  for (int i = 1; i <= 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    // Long names make the console output far larger than the pipe holds.
    const std::string base = name + std::string(100, 'x');
    writeAdb(base + ".adb", enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(i))}));
    adbRows += adbRow(i, base);
    anmRows += anmRow(1, i, static_cast<std::uint32_t>(i));
  }
  RunOptions options;
  options.cwd = work();
  testing::BackgroundRun first({"u", targetPath(input())}, options);
  // The first console line comes after both tables are held.
  ASSERT_TRUE(first.awaitOutput("Processing file: "));

  const RunResult second = unpack();
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, targetText("Can't create output\n"));

  const RunResult done = first.finish();
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 600);
  expectTables(adbRows, anmRows);

  const RunResult after = unpack();
  EXPECT_EQ(after.status, 0);
  expectTables(adbRows, anmRows);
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
  // Room for both header lines and a's rows, not for b's records.
  RunOptions options;
  options.fileSizeLimit = static_cast<long long>(targetText(kAnmHeader + anmRow(1, 1, 1)).size()) + 10;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\nProcessing file: b.adb - Error\n"));
  EXPECT_EQ(r.err, targetText("Can't write output\n"));
  EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + adbRow(1, "a") + adbRow(2, "b")));
  // The part of b's row that the limit let through is taken back.
  EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + anmRow(1, 1, 1)));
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

TEST_F(EndToEnd, RunningAgainReplacesBothTables) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(3)}));
  ASSERT_EQ(unpack().status, 0);
  fs::remove(input() + "/a.adb");
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  expectTables(adbRow(1, "b"), anmRow(1, 1, 3));
}

TEST_F(EndToEnd, RelativePathIsTakenFromTheWorkingDirectory) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::string sep = testing::target().windows ? "\\" : "/";
  for (const std::string& path : {".." + sep + "in", ".." + sep + "in" + sep}) {
    SCOPED_TRACE(path);
    const RunResult r = run({"u", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\n"));
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

TEST_F(EndToEnd, EveryFormOfTheDirectoryArgumentReachesIt) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::string dir = targetPath(input());
  // A Windows build appends a backslash unless the argument ends in one, so
  // a trailing forward slash gets one too; a POSIX build works with '/'.
  const std::vector<std::string> forms =
      testing::target().windows
          ? std::vector<std::string>{dir, dir + "\\", dir + "/", "Z:" + input()}
          : std::vector<std::string>{dir, dir + "/", dir + "//", input() + "/."};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    const RunResult r = run({"u", form});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, targetText("Processing file: a.adb - Done\n"));
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// An empty argument names the root: a lone backslash on Windows (the current
// drive's root), "/" elsewhere. Whatever the root holds, the run must be the
// one that naming the root gives.
TEST_F(EndToEnd, EmptyDirectoryArgumentNamesTheRoot) {
  const RunResult root = run({"u", targetPath("/")});
  const std::string adb = table("ADB_ADB.csv");
  const std::string anm = table("ADB_ANM.csv");
  const RunResult empty = run({"u", ""});
  EXPECT_EQ(empty.status, root.status);
  EXPECT_EQ(empty.out, root.out);
  EXPECT_EQ(empty.err, root.err);
  EXPECT_EQ(table("ADB_ADB.csv"), adb);
  EXPECT_EQ(table("ADB_ANM.csv"), anm);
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
       {{"a.adb", "a.adb", 2, 1}, {"\u6b69\u304f.adb", "??.adb", 1, 3}, {"z.adb", "z.adb", 3, 2},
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
       {{"\u6b69\u304f.adb", "??.adb", 1, 2}, {"a.adb", "a.adb", 2, 1}}},
      {"a trailing separator", "", Form::kTrailingSeparator, {{"\u00e9t\u00e9.adb", "\xE9t\xE9.adb", 1, 1}}},
      {"forward slashes", "\u30c7\u30fc\u30bf", Form::kForwardSlashes, {{"a.adb", "a.adb", 1, 1}}},
  };
  const bool windows = testing::target().windows;
  const std::string sep = windows ? "\\" : "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(input());
    fs::remove_all(work());
    fs::create_directory(work());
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

TEST_F(EndToEnd, WildcardsInArgumentsAreNotExpanded) {
  enc::writeFileBytes(work() + "/one.txt", "1");
  enc::writeFileBytes(work() + "/two.txt", "2");
  const RunResult r = run({"u", "*"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, targetText("Can't open input\n"));
}

TEST_F(EndToEnd, ShippedExamplesAreMadeByTheGeneratorAndConvertAsDocumented) {
  const std::string examples = std::string(KESTRUM_SOURCE_DIR) + "/examples";
  const std::string made = root_.path() + "/made";
  fs::create_directory(made);
  ASSERT_EQ(std::system((std::string(KESTRUM_MAKE_EXAMPLES) + " " + made).c_str()), 0);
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

// The tools people query CSV with, run with the README's recipes on tables
// that hold a name that needs quoting, a byte above 127 and a line break.
class Readers : public EndToEnd {
 protected:
  using Rows = std::vector<std::vector<std::string>>;

  void SetUp() override {
    EndToEnd::SetUp();
    // The host keeps the name in UTF-8; both builds write it as the byte E9.
    const std::string cafe = testing::target().windows ? "caf\xC3\xA9.adb" : "caf\xE9.adb";
    enc::HeaderValues header;
    header.name = "say \"hi\"";
    header.dword1 = -1;
    header.float5 = 1e6f;
    enc::RecordValues comma = recordWith(1);
    comma.name = "a,b";
    enc::RecordValues lineBreak = recordWith(4294967295u);
    lineBreak.name = "line\nbreak \xE9";
    writeAdb(cafe, enc::encodeFile(header, {comma, lineBreak}));
    enc::HeaderValues zeros;
    zeros.name = "007";
    enc::RecordValues formula = recordWith(3);
    formula.name = "=1+1";
    writeAdb("x.adb", enc::encodeFile(zeros, {formula}));
    ASSERT_EQ(unpack().status, 0);
  }

  // The cells of both tables, header lines first, with e9 for the byte E9.
  Rows adbCells(const std::string& e9) const {
    return {split(kAdbHeader), {"1", "caf" + e9, "say \"hi\"", "-1", "0", "0", "0", "1e+06"},
            {"2", "x", "007", "0", "0", "0", "0", "0"}};
  }
  Rows anmCells(const std::string& e9) const {
    Rows rows = {split(kAnmHeader)};
    const std::vector<std::string> zeros(25, "0");
    for (const auto& [index, file, name, dword1] :
         {std::tuple<const char*, const char*, std::string, const char*>{"1", "1", "a,b", "1"},
          {"2", "1", "line\nbreak " + e9, "4294967295"},
          {"1", "2", "=1+1", "3"}}) {
      rows.push_back({index, file, name, dword1});
      rows.back().insert(rows.back().end(), zeros.begin(), zeros.end());
    }
    return rows;
  }

  static std::vector<std::string> split(const std::string& headerLine) {
    return parseCsv(headerLine).at(0);
  }

  // RFC 4180 text (LF or CR LF line ends) as rows of cells.
  static Rows parseCsv(const std::string& text) {
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          cell += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        row.push_back(std::move(cell));
        cell.clear();
      } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
        if (c == '\r') ++i;
        row.push_back(std::move(cell));
        cell.clear();
        rows.push_back(std::move(row));
        row.clear();
      } else {
        cell += c;
      }
    }
    if (!cell.empty() || !row.empty()) {
      row.push_back(std::move(cell));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Miller's JSON output (a record per brace, a field per line) as rows of
  // cells, the keys of the first record first.
  static Rows parseMillerJson(const std::string& text) {
    Rows rows;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.rfind("}", 0) == 0) {
        if (rows.empty()) rows.push_back(keys);
        rows.push_back(values);
        keys.clear();
        values.clear();
        continue;
      }
      if (line.rfind("  \"", 0) != 0) continue;
      if (line.back() == ',') line.pop_back();
      const std::size_t colon = line.find("\": ");
      keys.push_back(line.substr(3, colon - 3));
      const std::string value = line.substr(colon + 3);
      if (value.empty() || value[0] != '"') {
        values.push_back(value);
        continue;
      }
      std::string text;  // a JSON string, unescaped
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] != '\\') {
          text += value[i];
          continue;
        }
        const char e = value[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
      values.push_back(text);
    }
    return rows;
  }

  // Runs a shell command line in the work directory; skips the test when
  // tool is not installed.
  RunResult shell(const std::string& line) const {
    RunOptions options;
    options.cwd = work();
    return testing::runCommand({"/bin/sh", "-c", line}, options);
  }
  bool have(const std::string& tool) const { return shell("command -v " + tool).status == 0; }
};

TEST_F(Readers, SqliteShellImportsBothTablesQuietly) {
  if (!have("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed (Debian: sqlite3)";
  const RunResult import = shell(
      "for t in ADB_ADB ADB_ANM; do sed -n '1s/\\r\\{0,1\\}$/,_/p' $t.csv > $t.head\n"
      "  sqlite3 anims.db \".import --csv $t.head $t\" \".import --csv --skip 1 $t.csv $t\"; rm $t.head; done");
  EXPECT_EQ(import.status, 0);
  EXPECT_EQ(import.err, "");
  EXPECT_EQ(import.out, "");
  for (const auto& [name, cells] : {std::pair<std::string, Rows>{"ADB_ADB", adbCells("\xE9")},
                                    {"ADB_ANM", anmCells("\xE9")}}) {
    SCOPED_TRACE(name);
    const RunResult query = shell("sqlite3 -csv -header anims.db 'SELECT * FROM " + name + "'");
    EXPECT_EQ(query.err, "");
    Rows expected = cells;
    // The trailing comma's empty field lands in the extra column "_".
    expected[0].push_back("_");
    for (std::size_t i = 1; i < expected.size(); ++i) expected[i].push_back("");
    EXPECT_EQ(parseCsv(query.out), expected);
  }
}

TEST_F(Readers, MillerReadsBothTablesWithTheExtraFieldCut) {
  if (!have("mlr")) GTEST_SKIP() << "Miller is not installed (Debian: miller)";
  for (const auto& [name, cells] : {std::pair<std::string, Rows>{"ADB_ADB", adbCells("\xE9")},
                                    {"ADB_ANM", anmCells("\xE9")}}) {
    SCOPED_TRACE(name);
    const RunResult r = shell("mlr --icsv --ojson --allow-ragged-csv-input cut -x -r -f '^[0-9]+$' " + name + ".csv");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseMillerJson(r.out), cells);
  }
}

TEST_F(Readers, CsvkitReadsBothTablesInTheirCodePage) {
  if (!have("csvcut")) GTEST_SKIP() << "csvkit is not installed (Debian: csvkit)";
  for (const auto& [name, columns, cells] :
       {std::tuple<std::string, std::string, Rows>{"ADB_ADB", "1-8", adbCells("\xC3\xA9")},
        {"ADB_ANM", "1-29", anmCells("\xC3\xA9")}}) {
    SCOPED_TRACE(name);
    const std::string cut = "csvcut -e cp1252 -c " + columns + " " + name + ".csv";
    const RunResult r = shell(cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseCsv(r.out), cells);
    // What the other tools of the kit then make of it.
    const std::string lookedUp = name == "ADB_ADB" ? "| say \"hi\" " : "| =1+1 ";
    for (const std::string tool : {"csvlook -I", "csvstat"}) {
      SCOPED_TRACE(tool);
      const RunResult shown = shell(cut + " | " + tool);
      EXPECT_EQ(shown.status, 0);
      EXPECT_EQ(shown.err, "");
      EXPECT_NE(shown.out.find(tool == "csvstat" ? "Unique values" : lookedUp), std::string::npos) << shown.out;
    }
  }
}

}  // namespace
}  // namespace kestrum
