// Slow storage (a share, a disk that has not read the files lately): the
// files ahead of the one in hand are read while it is converted, and
// nothing a run writes or tells changes for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "adb/byte_source.h"
#include "export/conversion_order.h"
#include "export/read_ahead.h"
#include "platform/listing.h"
#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

// Files named f01.adb to f<count>.adb, their records told apart by their
// DWORD1, with counts of their own; one of them larger than what is read
// ahead of it. Returns their rows, and the console of a run.
struct Folder {
  std::string adb;
  std::string anm;
  std::string console;
};

Folder writeFiles(const std::string& dir, int count) {
  Folder folder;
  for (int f = 1; f <= count; ++f) {
    char base[8];
    std::snprintf(base, sizeof base, "f%02d", f);
    const int records = f == 3 ? 2000 : f % 5;
    std::vector<enc::RecordValues> values;
    for (int r = 1; r <= records; ++r) {
      values.push_back(recordWith(static_cast<std::uint32_t>(f * 10000 + r)));
      folder.anm += anmRow(r, f, static_cast<std::uint32_t>(f * 10000 + r));
    }
    enc::writeFileBytes(dir + "/" + base + ".adb", enc::encodeFile({}, values));
    folder.adb += adbRow(f, base);
    folder.console += std::string("Processing file: ") + base + ".adb - Done\n";
  }
  return folder;
}

// Later files wait less than earlier ones, so that those read ahead are
// ready before the one the run waits for: the run takes them in order all
// the same. The tables, the console and the status are those of the folder
// read directly, byte for byte.
TEST_F(EndToEnd, SlowStorageGivesWhatTheFolderGivesReadDirectly) {
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const RunResult direct = unpack();
  ASSERT_EQ(direct.status, 0);
  ASSERT_EQ(direct.out, targetText(folder.console));
  expectTables(folder.adb, folder.anm);

  std::vector<std::pair<std::string, double>> delays;
  for (int f = 1; f <= kFiles; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.adb", f);
    delays.emplace_back(name, 0.0005 * (kFiles - f + 1));
  }
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.001, delays);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  resetWork();
  const RunResult r = run({"u", targetPath(view)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, direct.out);
  expectTables(folder.adb, folder.anm);
}

// A stop while files are read ahead ends the run at a line's end, and the
// process at once: no thread of the reading is left to wait for.
TEST_F(EndToEnd, StopWhileFilesAreReadAheadEndsAtOnceWithWholeLines) {
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.004);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  const std::string adb = targetText(kAdbHeader + folder.adb);
  const std::string anm = targetText(kAnmHeader + folder.anm);
  // Moments with files still to come that the reading has not reached.
  for (const int lines : {1, 5, 15}) {
    SCOPED_TRACE("after " + std::to_string(lines) + " console lines");
    resetWork();
    RunOptions options;
    options.cwd = work();
    BackgroundRun run({"u", targetPath(view)}, options);
    char until[32];
    std::snprintf(until, sizeof until, "Processing file: f%02d.adb", lines);
    ASSERT_TRUE(run.awaitOutput(until));
    run.signal(SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.endsWithin(10));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 2.0);
    const RunResult r = run.finish();
    if (target().windows) {
      EXPECT_EQ(r.status, 0xC000013A & 0xFF);
    } else {
      EXPECT_EQ(r.signal, SIGINT) << r.status;
    }
    EXPECT_EQ(r.err, "");
    for (const auto& [name, complete] : {std::pair<const char*, const std::string&>{"ADB_ADB.csv", adb},
                                         {"ADB_ANM.csv", anm}}) {
      const std::string got = table(name);
      if (!signalsMayChangeNumbers()) {
        EXPECT_EQ(complete.compare(0, got.size(), got), 0) << name;
      }
      EXPECT_TRUE(got.empty() || got.back() == '\n') << name;
      EXPECT_LT(got.size(), complete.size()) << name << ": the run went on to the end";
    }
  }
  if (target().windows) runTarget({"p", "."}, RunOptions{});
}

// The FUSE view of a test that dies (killed for hanging, say, where no
// destructor runs) goes with it: the server is told when the program that
// started it ends, and unmounts. Here that program is a shell, killed.
TEST_F(EndToEnd, SlowViewOfATestThatDiesIsUnmounted) {
  if (target().windows) GTEST_SKIP() << "the view is the POSIX host's, whatever the program under test";
  {
    SlowView probe(input(), root_.path() + "/probe", 0.0);
    if (!probe.refusal().empty()) GTEST_SKIP() << probe.refusal();
  }
  const std::string view = root_.path() + "/slow";
  fs::create_directories(view);
  constexpr long kFuse = 0x65735546;  // FUSE_SUPER_MAGIC
  const auto mounted = [&view] {
    struct statfs st {};
    return ::statfs(view.c_str(), &st) == 0 && static_cast<long>(st.f_type) == kFuse;
  };
  BackgroundRun shell({"/bin/sh", "-c",
                       "/usr/bin/python3 '" + std::string(KESTRUM_SOURCE_DIR) + "/tests/slow_fs.py' '" + input() + "' '" +
                           view + "' & wait"},
                      RunOptions{}, BackgroundRun::Program::kAsGiven);
  bool up = false;
  for (int i = 0; i < 2000 && !up; ++i) {
    up = mounted();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(up) << "the view was not mounted";
  shell.signal(SIGKILL);
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = !mounted();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone) << "the view outlived the program that started it";
  if (!gone) {
    const RunResult unmounted = runCommand({"fusermount3", "-u", view}, RunOptions{});
    static_cast<void>(unmounted);
  }
  static_cast<void>(shell.finish());
}

// A FIFO among the files, named .adb itself or reached by a link that is,
// is never opened ahead, whether a program holds its other end or none
// does: the run ends at it as it always has (it is no file to read), and is
// never held up by it. The reading ahead is started (every open and read
// waits), so that the FIFO comes among the files it reads.
TEST_F(EndToEnd, FifoAmongTheFilesEndsTheRunAtItAndNeverHoldsItUp) {
  if (target().windows) GTEST_SKIP() << "FIFOs are a POSIX matter";
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  const RunOptions slow = withFaults("openat:0:SLOW,read:0:SLOW");
  struct Case {
    const char* what;
    bool link;    // d.adb a symbolic link to the FIFO rather than the FIFO
    bool writer;  // a program holds the FIFO open for writing
  };
  const Case cases[] = {{"a FIFO", false, false},
                        {"a FIFO that a program writes into", false, true},
                        {"a link to a FIFO", true, false},
                        {"a link to a FIFO that a program writes into", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    std::string rows;
    for (const char* name : {"a", "b", "c", "e", "f"}) {
      writeAdb(std::string(name) + ".adb", enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(name[0]))}));
    }
    const std::string fifo = c.link ? root_.path() + "/pipe" : input() + "/d.adb";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    if (c.link) fs::create_symlink(fifo, input() + "/d.adb");
    // A writer that keeps its end open, and writes nothing.
    const int reader = c.writer ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const int writer = c.writer ? ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const RunResult r = unpack(slow);
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Processing file: a.adb - Done\nProcessing file: b.adb - Done\n"
                     "Processing file: c.adb - Done\nProcessing file: d.adb - Error\n");
    EXPECT_EQ(r.err, "Can't open file for read\n");
    expectTables(adbRow(1, "a") + adbRow(2, "b") + adbRow(3, "c"), anmRow(1, 1, 'a') + anmRow(1, 2, 'b') + anmRow(1, 3, 'c'));
  }
}

// The files of a run on slow storage are read while others are converted,
// to the last of them: among the first 20 files and among the last 20 (the
// threads go on as the run takes files) some opens and reads are in flight
// at once.
TEST_F(EndToEnd, ReadsOnSlowStorageOverlapToTheLastFile) {
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.003);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  const RunResult r = run({"u", targetPath(view)});
  ASSERT_EQ(r.status, 0);
  expectTables(folder.adb, folder.anm);
  const auto first = [](const std::string& name) { return name >= "f01.adb" && name <= "f20.adb"; };
  const auto last = [](const std::string& name) { return name >= "f21.adb" && name <= "f40.adb"; };
  EXPECT_GT(slow.mostAtOnce(first), 1u);
  EXPECT_GT(slow.mostAtOnce(last), 1u);
}

// A link in a FUSE folder leads wherever it points, off the mount too: to a
// table, or to another name of one. Such a run is refused before either
// table is touched, as in any other folder, and the file the link leads to
// keeps its bytes.
TEST_F(EndToEnd, LinkInAFuseFolderLeadsToNoTable) {
  if (testing::target().windows) GTEST_SKIP() << "Wine shows a link as the file it leads to, and looks each one up";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::string elsewhere = root_.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  for (const char* target : {"ADB_ADB.csv", "ADB_ANM.csv", "another name of ADB_ANM.csv"}) {
    SCOPED_TRACE(std::string("x.adb leads to ") + target);
    resetWork();
    fs::remove(input() + "/x.adb");
    fs::remove(elsewhere + "/anm.csv");
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier ADB_ADB\n");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier ADB_ANM\n");
    std::string to = work() + "/" + target;
    if (std::string(target) == "another name of ADB_ANM.csv") {
      fs::create_hard_link(work() + "/ADB_ANM.csv", elsewhere + "/anm.csv");
      to = elsewhere + "/anm.csv";
    }
    fs::create_symlink(to, input() + "/x.adb");
    const std::string view = root_.path() + "/slow";
    SlowView slow(input(), view, 0.001);
    if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
    const RunResult r = run({"u", targetPath(view)});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't create output\n"));
    EXPECT_EQ(table("ADB_ADB.csv"), "earlier ADB_ADB\n");
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier ADB_ANM\n");
  }
}

// Through a view that shows no file's own identity (here a FUSE view of the
// working directory itself), an input can be a table that no lookup tells:
// its first bytes are then the table's header line, and it is not read, so
// that the run never reads its own rows back; the tables hold what came
// before it, and the note names it.
TEST_F(EndToEnd, InputThatShowsATablesHeaderLineIsNotRead) {
  if (testing::target().windows) GTEST_SKIP() << "the view is a FUSE mount of a POSIX system";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const char* table : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    SCOPED_TRACE(std::string("x.adb leads to ") + table);
    resetWork();
    for (const char* name : {"a.adb"}) fs::copy_file(input() + "/" + name, work() + "/" + name);
    fs::create_symlink(table, work() + "/x.adb");
    // Tables of an earlier run: whether x.adb is read ahead of the emptying
    // or at its turn, its first bytes are a header line.
    enc::writeFileBytes(work() + "/ADB_ADB.csv", kAdbHeader + adbRow(1, "old"));
    enc::writeFileBytes(work() + "/ADB_ANM.csv", kAnmHeader + anmRow(1, 1, 9));
    const std::string view = root_.path() + "/slow";
    // Keeping no attribute, as the views that lead to this do (a cached size
    // of the table as it was when it was looked up would read as empty).
    SlowView slow(work(), view, 0.0, {}, false, true);
    if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
    RunOptions options;
    options.terminal = true;
    const RunResult r = run({"u", targetPath(view)}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Processing file: x.adb - Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("Kestrum: x.adb is the same file as ") + table), std::string::npos) << r.out;
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// On storage whose every lookup waits too and that keeps no name (a share,
// a bucket mounted through FUSE), the lookups overlap too: those the run
// makes before the tables are emptied (its listing tells no kind, so any
// entry may be a link) and those each open makes; and the run gives what
// the folder read directly gives.
TEST_F(EndToEnd, LookupsOnSlowStorageOverlap) {
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.003, {}, false, true);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  const RunResult r = run({"u", targetPath(view)});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, targetText(folder.console));
  expectTables(folder.adb, folder.anm);
  std::size_t lookups = 0;
  for (const SlowView::Call& call : slow.calls()) lookups += call.call == "getattr" ? 1 : 0;
  ASSERT_GT(lookups, 0u) << "the view delayed no lookup";
  const auto any = [](const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".adb") == 0; };
  EXPECT_GT(slow.mostAtOnce(any), 1u);
}

// Where every input is looked up (a table has another name) and the
// lookups wait, the threads make them ahead of the run, yet an input that
// is a table is refused before anything is touched, the first such input in
// listing order named: here two, hard links to both tables.
TEST_F(EndToEnd, SlowLookupsFindTheFirstInputThatIsATable) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  writeFiles(input(), 40);
  enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
  enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
  fs::create_hard_link(work() + "/ADB_ANM.csv", input() + "/f25x.adb");
  fs::create_hard_link(work() + "/ADB_ADB.csv", input() + "/f33x.adb");
  RunOptions options = withFaults(rule("statx:0:SLOW", "CreateFileW:0:SLOW"));
  options.terminal = true;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 3);
  // The screen, without what a console host adds (controls, CRs, and the
  // line breaks of a console window 80 columns wide).
  const std::string screen =
      std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r|\n"), "");
  EXPECT_NE(screen.find("Kestrum: ADB_ANM.csv is the same file as the input f25x.adb; both tables are as they were"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(table("ADB_ADB.csv"), "earlier adb\n");
  EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
}

// However few descriptors the process may open, reading ahead never takes
// the one the run needs: every run on slow storage gives the tables and the
// console of the folder read directly.
TEST_F(EndToEnd, FewDescriptorsGiveWhatTheFolderGivesReadDirectly) {
  if (target().windows || !target().launcher.empty()) GTEST_SKIP() << "a descriptor limit binds the launcher too";
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.002);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  // From the fewest a run needs to a few more than it holds ahead, twice:
  // the descriptors run short at another moment in each run.
  for (long long limit = 10; limit <= 24; ++limit) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors, round " + std::to_string(round));
      resetWork();
      RunOptions options;
      options.openFileLimit = limit;
      const RunResult r = run({"u", targetPath(view)}, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, targetText(folder.console));
      expectTables(folder.adb, folder.anm);
    }
  }
}

// A file larger than what is read ahead, rewritten in place once the
// reading ahead has opened it and before its turn, lands whole: its rows
// are all of one version (here the new one), never the start of one and
// the rest of the other.
TEST_F(EndToEnd, FileRewrittenBeforeItsTurnLandsWhole) {
  constexpr int kFiles = 20;
  constexpr int kRecords = 2000;  // 176 KB, more than a buffer
  const auto values = [](std::uint32_t base) {
    std::vector<enc::RecordValues> records;
    for (int r = 1; r <= kRecords; ++r) records.push_back(recordWith(base + static_cast<std::uint32_t>(r)));
    return records;
  };
  const auto rowsOf = [](std::uint32_t base) {
    std::string rows;
    for (int r = 1; r <= kRecords; ++r) rows += anmRow(r, 10, base + static_cast<std::uint32_t>(r));
    return rows;
  };
  std::string adb;
  std::string before;
  std::string after;
  for (int f = 1; f <= kFiles; ++f) {
    char base[8];
    std::snprintf(base, sizeof base, "f%02d", f);
    adb += adbRow(f, base);
    if (f == 10) {
      writeAdb("f10.adb", enc::encodeFile({}, values(100000)));
      before += rowsOf(100000);
      after += rowsOf(900000);
      continue;
    }
    writeAdb(std::string(base) + ".adb", enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(f))}));
    before += anmRow(1, f, static_cast<std::uint32_t>(f));
    after += anmRow(1, f, static_cast<std::uint32_t>(f));
  }
  // f03 holds the run up while the files after it are opened ahead.
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.002, {{"f03.adb", 0.8}});
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  RunOptions options;
  options.cwd = work();
  BackgroundRun run({"u", targetPath(view)}, options);
  const auto opened = [&slow] {
    for (const SlowView::Call& call : slow.calls()) {
      if (call.call == "open" && call.name == "f10.adb") return true;
    }
    return false;
  };
  for (int waited = 0; waited < 1000 && !opened(); ++waited) ::usleep(10000);
  ASSERT_TRUE(opened()) << "f10.adb was never opened ahead";
  // Long enough for a read ahead of it to be made, if one is.
  ::usleep(100000);
  const std::string rowsSoFar = table("ADB_ADB.csv");
  ASSERT_LT(std::count(rowsSoFar.begin(), rowsSoFar.end(), '\n'), 10) << "the run came to f10.adb first";
  {
    const int fd = ::open((input() + "/f10.adb").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string bytes = enc::encodeFile({}, values(900000));
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  const RunResult r = run.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + adb));
  const std::string anm = table("ADB_ANM.csv");
  EXPECT_TRUE(anm == targetText(kAnmHeader + after) || anm == targetText(kAnmHeader + before))
      << "the rows of f10.adb mix two versions of it";
}

// A FIFO among the files, which the listing shows as one, is never opened
// ahead: the program that holds its other end sees a reader only when the
// run comes to it, with every file before it converted.
TEST_F(EndToEnd, FifoAmongTheFilesIsOpenedAtItsTurnAlone) {
  if (target().windows) GTEST_SKIP() << "FIFOs are a POSIX matter";
  constexpr int kFiles = 12;
  constexpr int kFifo = 6;
  std::string adb;
  std::string anm;
  for (int f = 1; f <= kFiles; ++f) {
    char base[8];
    std::snprintf(base, sizeof base, "f%02d", f);
    if (f == kFifo) {
      ASSERT_EQ(::mkfifo((input() + "/" + base + ".adb").c_str(), 0644), 0);
      continue;
    }
    writeAdb(std::string(base) + ".adb", enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(f))}));
    if (f < kFifo) {
      adb += adbRow(f, base);
      anm += anmRow(1, f, static_cast<std::uint32_t>(f));
    }
  }
  const std::string view = root_.path() + "/slow";
  SlowView slow(input(), view, 0.003, {}, true);
  if (!slow.refusal().empty()) GTEST_SKIP() << slow.refusal();
  const std::string fifo = view + "/f06.adb";
  // The writer's open waits for a reader; what the table holds then says
  // how far the run was.
  std::string rowsWhenOpened;
  bool writerOpened = false;
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    rowsWhenOpened = table("ADB_ADB.csv");
    writerOpened = fd >= 0;
    if (fd >= 0) ::close(fd);
  });
  const RunResult r = run({"u", targetPath(view)});
  // A writer still waiting (the FIFO never opened) is let go.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Can't open file for read\n");
  expectTables(adb, anm);
  ASSERT_TRUE(writerOpened);
  EXPECT_EQ(rowsWhenOpened, kAdbHeader + adb) << "the FIFO was opened before its turn";
}

// Storage whose every open and read waits (here made so by the program's
// own calls, on both systems) starts the reading ahead: the first open of
// f30.adb, which fails, is one made ahead (the run never sees it: it opens
// the file itself at its turn). When the run's own open then fails for want
// of handles, the reading ahead ends and the open is made once more. Either
// way the run gives what the folder read directly gives. Opens alone that
// wait (as Wine's server makes every open of a large folder wait), or reads
// alone, start it too; reads of a buffer that wait less start nothing: the
// run meets the failure of f30.adb's first open itself.
TEST_F(EndToEnd, SlowStorageStartsTheReadingAheadAndAWantOfHandlesEndsIt) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kFiles = 40;
  const Folder folder = writeFiles(input(), kFiles);
  const std::string slowOpens = rule("openat:0:SLOW", "CreateFileW:0:SLOW");
  const std::string slow = slowOpens + "," + rule("read:0:SLOW", "ReadFile:0:SLOW");
  const std::string failsAhead = rule("openat@f30.adb:1:EIO", "CreateFileW@f30.adb:1:ERROR_IO_DEVICE");
  const std::string lacksHandles = rule("openat@f30.adb:2:EMFILE", "CreateFileW@f30.adb:2:ERROR_TOO_MANY_OPEN_FILES");
  const struct {
    const char* what;
    std::string faults;
    bool converted;  // else the run stops at f30.adb
  } cases[] = {{"opens and reads that wait", slow, true},
               {"the first open of f30.adb fails", slow + "," + failsAhead, true},
               {"then the run's own open of it lacks handles", slow + "," + failsAhead + "," + lacksHandles, true},
               {"opens alone that wait, the first of f30.adb failing", slowOpens + "," + failsAhead, true},
               {"reads alone that wait, the first open of f30.adb failing",
                rule("read:0:SLOW", "ReadFile:0:SLOW") + "," + failsAhead, true},
               {"no call that waits, the first open of f30.adb failing", failsAhead, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Under Wine every open waits for Wine's server, which starts the threads anyway.
    if (!c.converted && target().windows) continue;
    resetWork();
    const RunResult r = unpack(withFaults(c.faults));
    if (!c.converted) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, targetText("Can't open file for read\n"));
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, targetText(folder.console));
    expectTables(folder.adb, folder.anm);
  }
}

// A file is read until a read says it ended, never taken as ended for the
// size the system told at its open: where that is 0 (a file system that
// knows none, a cache of a size from before), f03.adb's 2,000 records
// (three buffers) are all converted, by the run's own reads and where the
// file is read ahead.
TEST_F(EndToEnd, FileWhoseSizeIsToldAsZeroIsReadToItsEnd) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  const Folder folder = writeFiles(input(), 40);
  const std::string noSize = rule("fstat@f03.adb:0:SIZE0", "GetFileInformationByHandle@f03.adb:0:SIZE0");
  const std::string slow = rule("openat:0:SLOW", "CreateFileW:0:SLOW") + "," + rule("read:0:SLOW", "ReadFile:0:SLOW");
  for (const auto& [what, faults] : {std::pair<const char*, std::string>{"read by the run", noSize},
                                     {"read ahead", noSize + "," + slow}}) {
    SCOPED_TRACE(what);
    resetWork();
    const RunResult r = unpack(withFaults(faults));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, targetText(folder.console));
    expectTables(folder.adb, folder.anm);
  }
}

// The number of descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A folder of files whose starts differ, one larger than what is read of
// it ahead, among them what is never opened ahead: a FIFO, a folder, and a
// link (which leads to a regular file); its entries in order, with the bytes
// of each (none for what is no regular file).
struct ReadAheadFolder {
  ReadAheadFolder() {
    for (int f = 0; f < 40; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.adb", f);
      // One larger than a buffer, one exactly as large.
      const std::size_t size = f == 7 ? 3 * ByteSource::kBufferSize : f == 8 ? ByteSource::kBufferSize : 100 + f;
      std::string content(size, static_cast<char>('a' + f % 26));
      content[0] = static_cast<char>(f);
      enc::writeFileBytes(dir.path() + "/" + name, content);
    }
    if (::mkfifo((dir.path() + "/f10x.adb").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    fs::create_directory(dir.path() + "/f20x.adb");
    fs::create_symlink("f05.adb", dir.path() + "/f30x.adb");
    directory = platform::Directory::open(dir.path() + "/");
    platform::Failure failure;
    if (!directory.list(isAdbName, files, failure)) throw std::runtime_error("cannot list");
    files = selectAdbNames(std::move(files));
    for (const platform::DirectoryEntry& entry : files) {
      const fs::path path = dir.path() + "/" + entry.name();
      bytes.push_back(fs::is_regular_file(path) ? readFile(path.string()) : "");
    }
  }

  TempDir dir;
  platform::Directory directory;
  std::vector<platform::DirectoryEntry> files;
  std::vector<std::string> bytes;
};

// With its threads at once, the reading ahead gives each file in order, as
// the run would open it: a regular one opened, and read whole if it holds
// no more than a buffer, what is no regular file refused as the run's own
// open refuses it.
TEST(ReadAhead, GivesEveryFileInOrderAsTheRunWouldOpenIt) {
  const ReadAheadFolder folder;
  const std::size_t before = openDescriptors();
  {
    ReadAhead ahead(folder.directory, folder.files, platform::stopRequested, 0.0);
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
      const std::string& name = folder.files[i].name();
      SCOPED_TRACE(name);
      OpenedAhead opened = ahead.take(i);
      EXPECT_TRUE(ahead.reading());
      if (name == "f10x.adb" || name == "f20x.adb") {
        EXPECT_FALSE(opened.file.isOpen());
        EXPECT_EQ(opened.file.failure().kind,
                  name == "f10x.adb" ? platform::Failure::Kind::kNotAFile : platform::Failure::Kind::kDirectory);
        continue;
      }
      ASSERT_TRUE(opened.file.isOpen());
      if (folder.bytes[i].size() > ByteSource::kBufferSize) {
        // Read from its start at its turn: nothing of it ahead, or (opened
        // by the run itself, the threads being behind) its first bytes.
        EXPECT_FALSE(opened.whole);
        if (opened.bytes != nullptr) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.bytes), opened.size),
                    folder.bytes[i].substr(0, ByteSource::kBufferSize));
        }
        continue;
      }
      ASSERT_NE(opened.bytes, nullptr);
      // A file that fills the buffer is whole only once a read says it
      // ended, which its conversion's next read does.
      EXPECT_EQ(opened.whole, folder.bytes[i].size() < ByteSource::kBufferSize);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.bytes), opened.size), folder.bytes[i]);
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

// Ended at any moment (a stop, a failed file), the reading ahead ends with
// it: no thread is left to wait for, and nothing it opened stays open.
TEST(ReadAhead, EndsAtAnyMomentWithNothingLeftOpen) {
  const ReadAheadFolder folder;
  const std::size_t before = openDescriptors();
  for (const std::size_t taken : {0, 1, 2, 10, 25}) {
    SCOPED_TRACE(taken);
    {
      ReadAhead ahead(folder.directory, folder.files, platform::stopRequested, 0.0);
      for (std::size_t i = 0; i < taken; ++i) static_cast<void>(ahead.take(i));
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

}  // namespace
}  // namespace kestrum::testing
