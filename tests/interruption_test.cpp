// A stop that a program can see (Ctrl+C, a job runner's SIGTERM, a closing
// terminal's SIGHUP) ends a run at a line's end, and the run then ends as
// the signal would have ended it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

// True if got is complete cut after one of its line ends (or empty).
bool isWholeLinePrefix(const std::string& got, const std::string& complete) {
  return complete.compare(0, got.size(), got) == 0 && (got.empty() || got.back() == '\n');
}

// The status with which a run that the signal ends is seen to end.
int statusOfStoppedRun(int signal) {
  // Under Wine, Ctrl+C (SIGINT) ends a program with the low byte of
  // STATUS_CONTROL_C_EXIT, as Windows' own ending does.
  return testing::target().windows ? 0xC000013A & 0xFF : 128 + signal;
}

TEST_F(EndToEnd, StopBySignalLeavesWholeLinesAndEndsByThatSignal) {
  if (testing::signalsMayChangeNumbers()) {
    GTEST_SKIP() << "under " << testing::target().launcher << " a signal that lands while a row is made may change "
                 << "its numbers (the emulator does not give the floating-point registers back intact)";
  }
  // Rows of the longest kind, so that many writes cross a page, and enough
  // of them to cross many pages: 8 files of 4,000 records.
  constexpr int kFiles = 8;
  constexpr int kRecords = 4000;
  for (int f = 1; f <= kFiles; ++f) {
    std::vector<enc::RecordValues> records;
    for (int r = 1; r <= kRecords; ++r) {
      enc::RecordValues v;
      v.name = "sixteen-byte-name";
      v.dword1 = static_cast<std::uint32_t>(f * r);
      v.dword2 = v.dword3 = v.dword4 = v.dword5 = 0xFFFFFFFFu;
      v.dword7To18.fill(0xFFFFFFFFu - static_cast<std::uint32_t>(r));
      v.float6 = enc::bitCast<float>(0x80800000u);  // -1.17549e-38
      records.push_back(v);
    }
    writeAdb("f" + std::to_string(f) + ".adb", enc::encodeFile({}, records));
  }
  // The complete tables and console, and how long a whole run takes here.
  const auto began = std::chrono::steady_clock::now();
  const RunResult complete = unpack();
  const auto runTime = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(complete.status, 0);
  const std::string adb = table("ADB_ADB.csv");
  const std::string anm = table("ADB_ANM.csv");

  struct Case {
    const char* name;
    int signal;
  };
  std::vector<Case> cases = {{"SIGINT", SIGINT}};
  // Wine makes a Windows program's Ctrl+C of SIGINT alone.
  if (!testing::target().windows) cases.insert(cases.end(), {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}});
  constexpr int kMoments = 48;  // spread over a whole run
  constexpr int kAtOnce = 6;    // runs side by side, each in a work folder of its own
  int cutShort = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int first = 0; first < kMoments; first += kAtOnce) {
      std::vector<std::unique_ptr<testing::TempDir>> works;
      std::vector<std::unique_ptr<testing::BackgroundRun>> runs;
      for (int i = 0; i < kAtOnce; ++i) {
        works.push_back(std::make_unique<testing::TempDir>());
        RunOptions options;
        options.cwd = works.back()->path();
        runs.push_back(std::make_unique<testing::BackgroundRun>(std::vector<std::string>{"u", targetPath(input())},
                                                               options));
      }
      // Each run of the batch gets the signal at a later moment of its run.
      // Wine's own start-up, before the program runs, is not the program's
      // to answer for: under Wine the moments count from the first file.
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kAtOnce; ++i) {
        testing::BackgroundRun& run = *runs[static_cast<std::size_t>(i)];
        if (testing::target().windows) {
          ASSERT_TRUE(run.awaitOutput("Processing file: "));
          std::this_thread::sleep_for(runTime * (first + i) / kMoments / 4);
        } else {
          std::this_thread::sleep_until(start + runTime * (first + i) / kMoments);
        }
        run.signal(c.signal);
      }
      for (int i = 0; i < kAtOnce; ++i) {
        SCOPED_TRACE("moment " + std::to_string(first + i) + " of " + std::to_string(kMoments));
        const RunResult r = runs[static_cast<std::size_t>(i)]->finish();
        const std::string work = works[static_cast<std::size_t>(i)]->path();
        const std::string gotAdb = testing::readFile(work + "/ADB_ADB.csv");
        const std::string gotAnm = testing::readFile(work + "/ADB_ANM.csv");
        EXPECT_TRUE(isWholeLinePrefix(gotAdb, adb)) << gotAdb.size() << " bytes of " << adb.size();
        EXPECT_TRUE(isWholeLinePrefix(gotAnm, anm)) << gotAnm.size() << " bytes of " << anm.size();
        // Standard output, a pipe here, gets nothing after the signal: what
        // it has is the start of a complete run's.
        EXPECT_EQ(complete.out.compare(0, r.out.size(), r.out), 0) << r.out;
        if (r.status == 0) {
          // The signal came after the run had ended.
          EXPECT_EQ(gotAnm, anm);
          continue;
        }
        if (testing::target().windows) {
          EXPECT_EQ(r.status, statusOfStoppedRun(c.signal)) << r.err;
        } else {
          EXPECT_EQ(r.signal, c.signal) << r.status << " " << r.err;
        }
        EXPECT_EQ(r.err, "");
        if (gotAnm.size() > targetText(testing::kAnmHeader).size() && gotAnm.size() < anm.size()) ++cutShort;
      }
    }
  }
  // Spread over the whole run, some signals found it in the middle of the rows.
  EXPECT_GT(cutShort, 0);
  // Wine starts its desktop process again when interrupted start-ups took it
  // down, and says so on the error stream of the next program it starts:
  // this run takes that, not the next test's.
  if (testing::target().windows) testing::runTarget({"p", "."}, RunOptions{});
}

// What a run of one long file gave, its ADB_ANM.csv a FIFO that the test
// reads: signal (0: none) is sent once afterLines lines have arrived.
struct FifoRun {
  RunResult result;
  std::string anm;  // what arrived through the FIFO
};

FifoRun runIntoAnmFifo(const std::string& work, const std::vector<std::string>& args,
                       RunOptions options, std::size_t afterLines, int signal) {
  const std::string fifo = work + "/ADB_ANM.csv";
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) throw std::runtime_error("cannot open the FIFO");
  options.cwd = work;
  testing::BackgroundRun run(args, options);
  FifoRun got;
  bool signalled = signal == 0;
  bool writerCame = false;
  for (;;) {
    pollfd ready{reader, POLLIN, 0};
    ::poll(&ready, 1, 100);
    char buffer[4096];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      writerCame = true;
      got.anm.append(buffer, static_cast<std::size_t>(n));
      if (!signalled && static_cast<std::size_t>(std::count(got.anm.begin(), got.anm.end(), '\n')) >= afterLines) {
        run.signal(signal);
        signalled = true;
      }
      continue;
    }
    // The end, once the run has opened and closed the FIFO (or ended).
    if (n == 0 && (writerCame || run.endsWithin(0))) break;
  }
  ::close(reader);
  got.result = run.finish();
  return got;
}

// A long file, a FIFO for ADB_ANM.csv that the test reads as it comes, and
// a signal once part of the file's rows are through: the run stops within
// the file, rows of it fewer than it holds, each whole.
TEST_F(EndToEnd, StopBetweenRecordsEndsTheRunWithinTheFileInHand) {
  if (testing::target().windows) GTEST_SKIP() << "FIFOs are a POSIX matter";
  constexpr int kRecords = 50000;
  std::vector<enc::RecordValues> records;
  for (int r = 1; r <= kRecords; ++r) records.push_back(recordWith(static_cast<std::uint32_t>(r)));
  writeAdb("long.adb", enc::encodeFile({}, records));
  std::string complete = kAnmHeader;
  for (int r = 1; r <= kRecords; ++r) complete += anmRow(r, 1, static_cast<std::uint32_t>(r));
  const std::vector<std::string> args = {"u", targetPath(input())};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const FifoRun got = runIntoAnmFifo(work(), args, RunOptions{}, 500, signal);
    EXPECT_EQ(got.result.signal, signal) << got.result.status;
    EXPECT_EQ(got.result.out, "Processing file: long.adb");
    EXPECT_EQ(got.result.err, "");
    const auto lines = static_cast<std::size_t>(std::count(got.anm.begin(), got.anm.end(), '\n'));
    EXPECT_GE(lines, 500u);
    EXPECT_LT(lines, static_cast<std::size_t>(kRecords) / 2) << "the file was converted on after the signal";
    EXPECT_TRUE(isWholeLinePrefix(got.anm, complete));
    EXPECT_EQ(table("ADB_ADB.csv"), kAdbHeader + adbRow(1, "long"));
  }
  // Started with each of them ignored, as nohup and a script's background
  // jobs start programs, the same run goes on to the end.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(std::string("ignored: ") + ::strsignal(signal));
    RunOptions options;
    options.ignoredSignals = {signal};
    const FifoRun got = runIntoAnmFifo(work(), args, options, 500, signal);
    EXPECT_EQ(got.result.status, 0);
    EXPECT_EQ(got.result.signal, 0);
    EXPECT_EQ(got.result.out, "Processing file: long.adb - Done\n");
    EXPECT_TRUE(got.anm == complete) << got.anm.size() << " bytes of " << complete.size();
  }
}

// A stop that comes while the folder is listed, while a table is locked,
// while the inputs are looked up, while the earlier ADB_ADB.csv is kept
// aside or while it is emptied touches neither table: one that did not
// exist is not made, one that did keeps its bytes.
TEST_F(EndToEnd, StopBeforeTheFirstLineTouchesNoTable) {
  const std::string why = whyNoFaults();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::string faults;
    int signal;
    bool tablesMade;  // the tables exist once the run has stopped, whether or not they did before
    bool onlyOverEarlier;  // the moment comes only with earlier tables
  };
  // Windows has two stop requests a program can take from the console
  // (Ctrl+C, Ctrl+Break), which end it alike.
  const Case cases[] = {
      {"a stop while the folder is listed", rule("readdir:1:INT", "FindFirstFileExW:1:INT"), SIGINT, false, false},
      {"a stop while the folder is listed on", rule("readdir:2:TERM", "FindNextFileW:1:BREAK"), SIGTERM, false,
       false},
      {"a stop as ADB_ADB.csv is held", rule("flock:1:INT", "CreateFileW@ADB_ADB.csv:1:INT"), SIGINT, true, false},
      {"a stop as ADB_ANM.csv is held", rule("flock:2:HUP", "CreateFileW@ADB_ANM.csv:1:BREAK"), SIGHUP, true, false},
      // Every input is looked up: ADB_ADB.csv has a second name.
      {"a stop while the inputs are looked up", rule("statx@b.adb:1:TERM", "CreateFileW@b.adb:1:INT"), SIGTERM,
       true, true},
      // Larger than a copy buffer: the signal comes with the first of many reads.
      {"a stop while ADB_ADB.csv's bytes are kept aside",
       rule("pread@ADB_ADB.csv:1:INT", "ReadFile@ADB_ADB.csv:1:INT"), SIGINT, true, true},
      // Its bytes are given back.
      {"a stop while ADB_ADB.csv is emptied", rule("ftruncate@ADB_ADB.csv:1:INT", "SetEndOfFile@ADB_ADB.csv:1:INT"),
       SIGINT, true, false},
  };
  std::string large;
  while (large.size() < 300000) large += "earlier adb, edited by hand\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool earlier : {false, true}) {
      if (c.onlyOverEarlier && !earlier) continue;
      SCOPED_TRACE(earlier ? "earlier tables" : "no tables before");
      resetFolders();
      writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
      writeAdb("b.adb", enc::encodeFile({}, {recordWith(2)}));
      const std::string earlierAdb = c.onlyOverEarlier ? large : "earlier adb\n";
      if (earlier) {
        enc::writeFileBytes(work() + "/ADB_ADB.csv", earlierAdb);
        enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
        if (c.onlyOverEarlier) fs::create_hard_link(work() + "/ADB_ADB.csv", root_.path() + "/second-name.csv");
      }
      const RunResult r = unpack(withFaults(c.faults));
      if (testing::target().windows) {
        EXPECT_EQ(r.status, statusOfStoppedRun(c.signal)) << r.err;
      } else {
        EXPECT_EQ(r.signal, c.signal) << r.status;
      }
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      if (earlier) {
        EXPECT_TRUE(table("ADB_ADB.csv") == earlierAdb) << table("ADB_ADB.csv").size() << " bytes";
        EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
        fs::remove(root_.path() + "/second-name.csv");
      } else if (!c.tablesMade) {
        EXPECT_FALSE(tableExists("ADB_ADB.csv"));
        EXPECT_FALSE(tableExists("ADB_ANM.csv"));
      } else {
        for (const char* name : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
          if (tableExists(name)) {
            EXPECT_EQ(table(name), "") << name;
          }
        }
      }
    }
  }
}

// A stop in a long wait before the first line is taken at the end of the
// call in flight, not at the end of the wait: a copy of the earlier
// ADB_ADB.csv (64 chunks at 100 ms a read) or a listing (1,000 entries at
// 5 ms each) would take 5 seconds or more; the run ends within a fraction
// of that, both tables as they were.
TEST_F(EndToEnd, StopInALongWaitIsTakenAtTheEndOfTheCallInFlight) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = whySignalsAreHeldBack(); !why.empty()) GTEST_SKIP() << why;
  std::string large;
  while (large.size() < 64 * 65536) large += "earlier adb, edited by hand\n";
  struct Case {
    const char* what;
    std::string faults;
    int files;
  };
  const Case cases[] = {
      {"copying ADB_ADB.csv aside",
       rule("pread@ADB_ADB.csv:0:SLOW100,pread@ADB_ADB.csv:2:INT", "ReadFile@ADB_ADB.csv:0:SLOW100,ReadFile@ADB_ADB.csv:2:INT"),
       2},
      {"listing the folder", rule("readdir:0:SLOW5,readdir:3:INT", "FindNextFileW:0:SLOW5,FindNextFileW:3:INT"), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    for (int f = 0; f < c.files; ++f) writeAdb("f" + std::to_string(f) + ".adb", enc::encodeFile({}, {recordWith(1)}));
    enc::writeFileBytes(work() + "/ADB_ADB.csv", large);
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    // ADB_ADB.csv has a second name: every input is looked up, and its bytes are kept aside.
    fs::create_hard_link(work() + "/ADB_ADB.csv", root_.path() + "/second-name.csv");
    const auto began = std::chrono::steady_clock::now();
    const RunResult r = unpack(withFaults(c.faults));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    fs::remove(root_.path() + "/second-name.csv");
    if (testing::target().windows) {
      EXPECT_EQ(r.status, statusOfStoppedRun(SIGINT)) << r.err;
    } else {
      EXPECT_EQ(r.signal, SIGINT) << r.status;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_LT(took, 2.5) << "the stop waited for the end of the wait";
    EXPECT_TRUE(table("ADB_ADB.csv") == large) << table("ADB_ADB.csv").size() << " bytes";
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
  }
}

// A table that a file server holds under a lease keeps the run waiting in
// its open, before anything is emptied. A stop asked for meanwhile is taken
// once the holder lets go: both tables as they were, the run ended by the
// signal. A second request ends the run at once, the lease still held.
TEST_F(EndToEnd, StopWhileATableIsLeasedLeavesBothTablesAsTheyWere) {
  if (const std::string why = whySignalsAreHeldBack(); !why.empty()) GTEST_SKIP() << why;
  if (testing::target().windows) GTEST_SKIP() << "leases are a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  struct Case {
    const char* leased;
    int signal;
    bool twice;
  };
  const Case cases[] = {{"ADB_ADB.csv", SIGINT, false}, {"ADB_ANM.csv", SIGTERM, false},
                        {"ADB_ADB.csv", SIGINT, true}, {"ADB_ANM.csv", SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leased) + ", " + ::strsignal(c.signal) + (c.twice ? " twice" : " once"));
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    testing::LeaseHolder lease(work() + "/" + c.leased, true, true);
    if (!lease.held()) GTEST_SKIP() << "this file system grants no leases: " << lease.refusal();
    RunOptions options;
    options.cwd = work();
    testing::BackgroundRun run({"u", targetPath(input())}, options);
    ASSERT_TRUE(lease.awaitBreak(20)) << "the run never opened " << c.leased;
    run.signal(c.signal);
    // The first request waits for the open, as any program's open waits.
    EXPECT_FALSE(run.endsWithin(0.3));
    if (c.twice) {
      run.signal(c.signal);
      EXPECT_TRUE(run.endsWithin(1.0)) << "a second request did not end the run";
    }
    lease.letGo();
    const RunResult r = run.finish();
    EXPECT_EQ(r.signal, c.signal) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(table("ADB_ADB.csv"), "earlier adb\n");
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
  }
}

// A run held up by a full standard output that nobody reads goes on waiting
// after a first request (its line is finished when the reader reads on), and
// ends within a second of a second one, by that signal.
TEST_F(EndToEnd, SecondRequestEndsARunBlockedOnAFullPipe) {
  if (const std::string why = whySignalsAreHeldBack(); !why.empty()) GTEST_SKIP() << why;
  for (int i = 1; i <= 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    writeAdb(name + std::string(100, 'x') + ".adb", enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(i))}));
  }
  RunOptions options;
  options.cwd = work();
  testing::BackgroundRun run({"u", targetPath(input())}, options);
  ASSERT_TRUE(run.awaitOutput("Processing file: "));
  // Long enough for the pipe to fill and the run to wait on it.
  EXPECT_FALSE(run.endsWithin(0.5));
  run.signal(SIGINT);
  EXPECT_FALSE(run.endsWithin(0.5)) << "a first request ended a blocked run";
  run.signal(SIGINT);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.endsWithin(5));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0);
  const RunResult r = run.finish();
  if (testing::target().windows) {
    EXPECT_EQ(r.status, statusOfStoppedRun(SIGINT));
  } else {
    EXPECT_EQ(r.signal, SIGINT) << r.status;
  }
}

}  // namespace
}  // namespace kestrum::testing
