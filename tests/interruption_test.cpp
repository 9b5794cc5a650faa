// A stop that a program can see (Ctrl+C, a job runner's SIGTERM, a closing
// terminal's SIGHUP) ends a run at a line's end, and the run then ends as
// the signal would have ended it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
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
        EXPECT_EQ(r.status, statusOfStoppedRun(c.signal)) << r.err;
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

}  // namespace
}  // namespace kestrum::testing
