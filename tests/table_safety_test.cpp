// What a run does to the tables of an earlier run, and the files it never
// writes into: held tables, standard streams, devices, FIFOs and inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

TEST_F(EndToEnd, RunningAgainReplacesBothTables) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(3)}));
  ASSERT_EQ(unpack().status, 0);
  fs::remove(input() + "/a.adb");
  const RunResult r = unpack();
  EXPECT_EQ(r.status, 0);
  expectTables(adbRow(1, "b"), anmRow(1, 1, 3));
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
// whatever the reason, the other keeps what an earlier run (or a hand edit)
// left in it, and so does the one that cannot be opened. Each case blocks
// each table in turn.
TEST_F(EndToEnd, TableThatCannotBeOpenedLeavesBothAsTheyWere) {
  const bool windows = testing::target().windows;
  struct Case {
    const char* what;
    bool applies;
    // Blocks the table at path, which holds "earlier\n"; returns what
    // unblock needs (a descriptor), and what the table then is.
    int (*block)(const std::string& path);
    std::string blockedIs;  // "directory", "fifo", or its bytes
    void (*unblock)(const std::string& path, int held);  // then the run succeeds; null: it stays blocked
  };
  const Case cases[] = {
      {"a directory of its name", true,
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
         return -1;
       },
       "directory", nullptr},
      // Another writer (here the test, by the lock a run takes); Windows holds
      // tables by share mode, which TwoRunsInOneFolder tries.
      {"held by another writer", !windows,
       [](const std::string& path) {
         const int holder = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         if (holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) != 0) {
           ::close(holder);
           return -1;
         }
         return holder;
       },
       "earlier\n", [](const std::string&, int held) { ::close(held); }},
      {"a FIFO that no program reads", !windows,
       [](const std::string& path) {
         fs::remove(path);
         return ::mkfifo(path.c_str(), 0644);
       },
       "fifo", nullptr},
      // Root may write it, as any program root runs may: as root the run is
      // made by the user nobody, whom the folders let in.
      {"read-only", !windows,
       [](const std::string& path) {
         fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return -1;
       },
       "earlier\n",
       [](const std::string& path, int) { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.applies) continue;
    for (const auto& [blocked, other] : {std::pair<const char*, const char*>{"ADB_ANM.csv", "ADB_ADB.csv"},
                                         {"ADB_ADB.csv", "ADB_ANM.csv"}}) {
      SCOPED_TRACE(blocked);
      resetFolders();
      writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
      enc::writeFileBytes(work() + "/" + other, "edited by hand\n");
      enc::writeFileBytes(work() + "/" + blocked, "earlier\n");
      const std::string path = work() + "/" + blocked;
      const int held = c.block(path);
      RunOptions options;
      if (std::string(c.what) == "read-only" && ::geteuid() == 0) {
        std::string why;
        options.exe = programThatNobodyCanRun(why);
        if (options.exe.empty()) GTEST_SKIP() << "the read-only case is made by nobody as root, and " << why;
        options.unprivileged = true;
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(work(), fs::perms::all);
        fs::permissions(work() + "/" + other, fs::perms::all);
      }
      const RunResult r = unpack(options);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, targetText("Can't create output\n"));
      EXPECT_EQ(table(other), "edited by hand\n");
      if (c.blockedIs == "directory") {
        EXPECT_TRUE(fs::is_directory(path));
      } else if (c.blockedIs == "fifo") {
        EXPECT_TRUE(fs::is_fifo(path));
      } else {
        EXPECT_EQ(table(blocked), c.blockedIs);
      }
      if (c.unblock == nullptr) continue;
      c.unblock(path, held);
      EXPECT_EQ(unpack().status, 0);
      expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
    }
  }
  // Root writes a read-only table, as any program root runs may.
  if (!windows && ::geteuid() == 0) {
    resetFolders();
    writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier\n");
    fs::permissions(work() + "/ADB_ANM.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(unpack().status, 0);
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// A table that the system refuses to open for writing (on Windows a sharing
// violation: another program holds it open and shares it for reading at
// most; on POSIX a refusal of the open itself), or a disk file whose
// identity the system will not tell (its information refused: it could be
// an input, and could be neither emptied nor cut back as a table is),
// leaves both tables as they were, whichever it is.
TEST_F(EndToEnd, TableThatTheSystemRefusesLeavesBothAsTheyWere) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::pair<const char*, const char*> refusals[] = {
      {"openat@%s:1:EACCES", "CreateFileW@%s:1:ERROR_SHARING_VIOLATION"},
      {"fstat@%s:1:EIO", "GetFileInformationByHandle@%s:1:ERROR_IO_DEVICE"}};
  for (const auto& [posix, windows] : refusals) {
    for (const char* refused : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
      char posixRule[96];
      char windowsRule[96];
      std::snprintf(posixRule, sizeof posixRule, posix, refused);
      std::snprintf(windowsRule, sizeof windowsRule, windows, refused);
      SCOPED_TRACE(rule(posixRule, windowsRule));
      enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
      enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
      const RunResult r = unpack(withFaults(rule(posixRule, windowsRule)));
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, targetText("Can't create output\n"));
      EXPECT_EQ(table("ADB_ADB.csv"), "earlier adb\n");
      EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
    }
  }
}

// Files named f0001 to f<count>, each followed by 100 x's and .adb, in dir,
// each with one record whose DWORD1 is its number: their long names make the
// console output far larger than a pipe holds. Returns their base names in
// order of conversion.
std::vector<std::string> writeLongNamedFiles(const std::string& dir, int count) {
  std::vector<std::string> bases;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    bases.push_back(name + std::string(100, 'x'));
    enc::writeFileBytes(dir + "/" + bases.back() + ".adb",
                        enc::encodeFile({}, {recordWith(static_cast<std::uint32_t>(i))}));
  }
  return bases;
}

// The rows that the first count of those files give.
void rowsOfLongNamedFiles(const std::vector<std::string>& bases, int count, std::string& adbRows,
                          std::string& anmRows) {
  for (int i = 1; i <= count; ++i) {
    adbRows += adbRow(i, bases[static_cast<std::size_t>(i - 1)]);
    anmRows += anmRow(1, i, static_cast<std::uint32_t>(i));
  }
}

// The first run is kept in the middle of its work: its console output is a
// pipe that the test stops reading, so it cannot finish until the test reads
// on. The second run meanwhile finds the tables held.
TEST_F(EndToEnd, TwoRunsInOneFolder) {
  std::string adbRows;
  std::string anmRows;
  rowsOfLongNamedFiles(writeLongNamedFiles(input(), 600), 600, adbRows, anmRows);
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
  // A Windows build is started by cmd.exe, whose redirection is what Windows
  // users meet, and (under Wine) by a POSIX shell as well, whose redirection
  // no share mode guards.
  std::vector<bool> throughCmd = {false};
  if (testing::target().windows) throughCmd.push_back(true);
  for (const bool cmd : throughCmd)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirect) + (cmd ? " in cmd.exe" : " in a POSIX shell"));
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    RunResult r;
    if (cmd) {
      RunOptions options;
      options.cwd = work();
      r = testing::runCommand({testing::target().launcher, "cmd", "/c",
                               targetPath(testing::target().exe) + " u " + targetPath(input()) + " " + c.redirect},
                              options);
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

// Devices are tables like any file: a null device takes a table's rows (and,
// as standard output, the console's) without the run refusing it, whatever
// locks other programs hold on it: a device is no run's to hold. The device
// is a node of the test's own with /dev/null's numbers, so that its lock
// is on no file that another program on the machine shares.
TEST_F(EndToEnd, NullDeviceAsATableIsWrittenAsAnyFile) {
  struct stat null {};
  if (testing::target().windows || ::stat("/dev/null", &null) != 0) GTEST_SKIP() << "/dev/null is a POSIX matter";
  const std::string device = root_.path() + "/null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
    GTEST_SKIP() << "no device node of the test's own can be made here (" << std::strerror(errno)
                 << "): mknod needs CAP_MKNOD, and /dev/null is shared with every program";
  }
  if (const int probe = ::open(device.c_str(), O_WRONLY | O_CLOEXEC); probe >= 0) {
    ::close(probe);
  } else {
    GTEST_SKIP() << "the test's device node cannot be opened (" << std::strerror(errno)
                 << "): its folder is on a file system mounted nodev";
  }
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  fs::create_symlink(device, work() + "/ADB_ANM.csv");
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "another program locks the device" : "no lock on it");
    const int holder = locked ? ::open(device.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (locked) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    RunOptions options;
    options.outFile = device;
    const RunResult r = unpack(options);
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(table("ADB_ADB.csv"), kAdbHeader + adbRow(1, "a"));
  }
}

// A table that is a FIFO is opened without waiting (with no reader the run
// cannot start, above); with one, the reader gets the exact table.
TEST_F(EndToEnd, TableThatIsAFifoWithAReaderGetsTheExactTable) {
  if (testing::target().windows) GTEST_SKIP() << "Windows has no FIFOs (a Unix one is refused: TableThatIsNoDiskFile)";
  for (const auto& [fifo, kept] : {std::pair<const char*, const char*>{"ADB_ANM.csv", "ADB_ADB.csv"},
                                   {"ADB_ADB.csv", "ADB_ANM.csv"}}) {
    SCOPED_TRACE(fifo);
    resetFolders();
    writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(2)}));
    enc::writeFileBytes(work() + "/" + kept, "edited by hand\n");
    ASSERT_EQ(::mkfifo((work() + "/" + fifo).c_str(), 0644), 0);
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

// On Windows a table must be a disk file: a pipe (under Wine a Unix FIFO,
// reached through Z:, which opens at once and would then hold the run for
// ever once it filled) is refused before either table is touched, even
// with a program reading it.
TEST_F(EndToEnd, TableThatIsNoDiskFileIsRefusedOnWindows) {
  if (!testing::target().windows) GTEST_SKIP() << "a POSIX table may be a FIFO (TableThatIsAFifoWithAReader...)";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const auto& [fifo, kept] : {std::pair<const char*, const char*>{"ADB_ANM.csv", "ADB_ADB.csv"},
                                   {"ADB_ADB.csv", "ADB_ANM.csv"}}) {
    SCOPED_TRACE(fifo);
    resetWork();
    enc::writeFileBytes(work() + "/" + kept, "edited by hand\n");
    ASSERT_EQ(::mkfifo((work() + "/" + fifo).c_str(), 0644), 0);
    const int reader = ::open((work() + "/" + fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const RunResult r = unpack();
    char buffer[64];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't create output\n"));
    EXPECT_LE(got, 0) << "the run wrote into the FIFO";
    EXPECT_EQ(table(kept), "edited by hand\n");
  }
}

// map_and_wait of the Windows build under test, keeping one file mapped
// into memory as a viewer does, until the object goes.
class MappingViewer {
 public:
  explicit MappingViewer(const std::string& hostPath) : run_(command(hostPath), options(), Program::kAsGiven) {}
  // Its standard input ends: it unmaps and exits.
  ~MappingViewer() {
    run_.closeInput();
    run_.finish();
  }
  // True once the file is mapped; false if the viewer ended first.
  bool mapped() { return run_.awaitOutput("mapped"); }

 private:
  using Program = testing::BackgroundRun::Program;
  static std::vector<std::string> command(const std::string& hostPath) {
    return {testing::target().launcher, testing::target().mapper, targetPath(hostPath)};
  }
  static RunOptions options() {
    RunOptions o;
    o.inputPipe = true;
    return o;
  }
  testing::BackgroundRun run_;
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

// Every entry of dir with its kind and bytes, links as where they lead.
std::map<std::string, std::string> snapshotOf(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_symlink() ? "link to " + fs::read_symlink(entry.path()).string()
                                       : "file " + testing::readFile(entry.path().string());
  }
  return entries;
}

// A table that is also an input would be emptied and written over, and a
// run would then read its own growing table. Whichever way the two are one
// file, the run is refused before anything is emptied, every byte kept.
TEST_F(EndToEnd, TableThatIsAnInputIsNeverWritten) {
  struct Case {
    const char* what;
    bool symbolic;      // a symbolic link rather than a hard link
    const char* link;   // the name made a link
    const char* target; // to this one
    bool posixOnly;
  };
  const Case cases[] = {
      {"ADB_ANM.csv a hard link to walk.adb", false, "ADB_ANM.csv", "walk.adb", false},
      {"ADB_ADB.csv a hard link to walk.adb", false, "ADB_ADB.csv", "walk.adb", false},
      // Wine shows a Unix symbolic link as the file it leads to.
      {"ADB_ANM.csv a symbolic link to walk.adb", true, "ADB_ANM.csv", "walk.adb", false},
      {"ADB_ADB.csv a symbolic link to walk.adb", true, "ADB_ADB.csv", "walk.adb", false},
      {"walk.adb a symbolic link to ADB_ANM.csv", true, "walk.adb", "ADB_ANM.csv", false},
      {"walk.adb a symbolic link to ADB_ADB.csv", true, "walk.adb", "ADB_ADB.csv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && testing::target().windows) continue;
    resetFolders();
    // Run from inside the input folder, so that the tables are among the inputs.
    writeAdb("run.adb", enc::encodeFile({}, {recordWith(1)}));
    const std::string walk = enc::encodeFile({}, {recordWith(2), recordWith(3)});
    ASSERT_EQ(walk.size(), 220u);
    for (const char* name : {"walk.adb", "ADB_ADB.csv", "ADB_ANM.csv"}) {
      if (std::string(name) != c.link) writeAdb(name, std::string(name) == "walk.adb" ? walk : "earlier table\n");
    }
    const std::string link = input() + "/" + c.link;
    if (c.symbolic) {
      fs::create_symlink(c.target, link);
    } else {
      fs::create_hard_link(input() + "/" + c.target, link);
    }
    const auto before = snapshotOf(input());
    RunOptions options;
    options.cwd = input();
    const RunResult r = testing::runTarget({"u", "."}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, targetText("Can't create output\n"));
    EXPECT_EQ(snapshotOf(input()), before);
  }
}

// A mount makes a table and an input one file with no link at all (as
// containers and build sandboxes bind files): an input bound over a table's
// name, a table bound over an input's name (the listing then shows the file
// under the mount), and an input of an overlay bound over a table (an
// overlay whose upper layer is another file system lists a file copied up
// under a number of its own). Each run is refused before anything is
// touched, every input and both tables byte for byte as they were. Mounted
// in a mount namespace of the run's own, so nothing outlives it.
TEST_F(EndToEnd, NoMountLeadsAroundTheTableCheck) {
  if (testing::target().windows) GTEST_SKIP() << "Wine's server opens files outside the run's mount namespace";
  if (testing::runCommand({"unshare", "--mount", "--propagation", "private", "true"}, RunOptions{}).status != 0) {
    GTEST_SKIP() << "mounting is not permitted here";
  }
  const std::string walk = enc::encodeFile({}, {recordWith(2), recordWith(3)});
  struct Case {
    const char* what;
    // Run by sh in the namespace, with $in, $work and $scratch set; then the
    // run, in $work, of the folder $inputs.
    const char* mounts;
    const char* table;  // the table concerned
  };
  const Case cases[] = {
      {"walk.adb bound over ADB_ADB.csv", "mount --bind \"$in/walk.adb\" \"$work/ADB_ADB.csv\"", "ADB_ADB.csv"},
      {"walk.adb bound over ADB_ANM.csv", "mount --bind \"$in/walk.adb\" \"$work/ADB_ANM.csv\"", "ADB_ANM.csv"},
      {"ADB_ADB.csv bound over walk.adb", "mount --bind \"$work/ADB_ADB.csv\" \"$in/walk.adb\"", "ADB_ADB.csv"},
      {"ADB_ANM.csv bound over walk.adb", "mount --bind \"$work/ADB_ANM.csv\" \"$in/walk.adb\"", "ADB_ANM.csv"},
      {"an overlay's walk.adb, copied up to a tmpfs, bound over ADB_ANM.csv",
       "mount -t tmpfs tmpfs \"$scratch\" && mkdir \"$scratch/upper\" \"$scratch/work\" \"$scratch/merged\" && "
       "mount -t overlay overlay -o \"lowerdir=$in,upperdir=$scratch/upper,workdir=$scratch/work\" "
       "\"$scratch/merged\" && chmod 600 \"$scratch/merged/walk.adb\" && inputs=\"$scratch/merged\" && "
       "mount --bind \"$inputs/walk.adb\" \"$work/ADB_ANM.csv\"",
       "ADB_ANM.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetFolders();
    writeAdb("walk.adb", walk);
    writeAdb("run.adb", enc::encodeFile({}, {recordWith(1)}));
    for (const char* name : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
      enc::writeFileBytes(work() + "/" + name, std::string("earlier ") + name + "\n");
    }
    const std::string scratch = root_.path() + "/scratch";
    fs::create_directory(scratch);
    const std::string script = std::string("in=\"$1\" work=\"$2\" scratch=\"$3\" inputs=\"$1\"; shift 3; ") + c.mounts +
                               " || exit 99; exec \"$@\" u \"$inputs\"";
    std::vector<std::string> command = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                                        "sh", input(), work(), scratch};
    if (!testing::target().launcher.empty()) command.push_back(testing::target().launcher);
    command.push_back(testing::target().exe);
    RunOptions options;
    options.cwd = work();
    const RunResult r = testing::runCommand(command, options);
    fs::remove_all(scratch);
    if (r.status == 99) GTEST_SKIP() << "this mount cannot be made here: " << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't create output\n");
    EXPECT_EQ(testing::readFile(input() + "/walk.adb"), walk);
    for (const char* name : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
      EXPECT_EQ(table(name), std::string("earlier ") + name + "\n") << name;
    }
  }
}

// The folder is the one listed even if it is renamed while the run goes on.
TEST_F(EndToEnd, FolderRenamedDuringTheRunIsConvertedWhole) {
  if (testing::target().windows) GTEST_SKIP() << "Windows reaches each file by the folder's path";
  const std::vector<std::string> bases = writeLongNamedFiles(input(), 400);
  std::string adbRows;
  std::string anmRows;
  rowsOfLongNamedFiles(bases, 400, adbRows, anmRows);
  RunOptions options;
  options.cwd = work();
  testing::BackgroundRun run({"u", input()}, options);
  ASSERT_TRUE(run.awaitOutput("Processing file: "));
  fs::rename(input(), root_.path() + "/renamed");
  const RunResult r = run.finish();
  fs::rename(root_.path() + "/renamed", input());
  EXPECT_EQ(r.status, 0) << r.err;
  expectTables(adbRows, anmRows);
}

// A link made while the run goes on may turn a later input into a table:
// that file is never read, as any file that cannot be opened.
TEST_F(EndToEnd, InputThatTurnsOutToBeATableIsNeverRead) {
  const std::vector<std::string> bases = writeLongNamedFiles(input(), 400);
  // Every file but the last, which becomes a table.
  std::string adbRows;
  std::string anmRows;
  rowsOfLongNamedFiles(bases, 399, adbRows, anmRows);
  const std::string last = input() + "/" + bases.back() + ".adb";
  RunOptions options;
  options.cwd = work();
  testing::BackgroundRun run({"u", targetPath(input())}, options);
  // The first console line comes after both tables are held and emptied.
  ASSERT_TRUE(run.awaitOutput("Processing file: "));
  fs::remove(last);
  fs::create_hard_link(work() + "/ADB_ANM.csv", last);
  const RunResult r = run.finish();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, targetText("Can't open file for read\n"));
  EXPECT_NE(r.out.find(targetText("Processing file: " + bases.back() + ".adb - Error\n")),
            std::string::npos);
  expectTables(adbRows, anmRows);
}

// Windows keeps the earlier ADB_ADB.csv aside before emptying it: a full
// temporary folder sends the bytes to the tables' own folder instead, and
// the run goes on. The prefix's temporary folder is made a small full file
// system in a mount namespace, with a Wine server of its own that sees it.
// (A POSIX build's fallback is tried by FirstTableGetsItsBytesBack..., with
// a temporary folder in which no file can be made.)
TEST_F(EndToEnd, FullTemporaryFolderKeepsEarlierBytesBesideTheTables) {
  if (!testing::target().windows) {
    GTEST_SKIP() << "the temporary folder filled here is that of Wine's prefix, which only a Windows build uses";
  }
  const char* prefix = std::getenv("WINEPREFIX");
  const char* user = std::getenv("USER");
  const std::string launcher = testing::target().launcher;
  const std::string server = launcher.substr(0, launcher.rfind('/') + 1) + "wineserver64";
  const std::string temporary =
      std::string(prefix != nullptr ? prefix : "") + "/drive_c/users/" + (user != nullptr ? user : "root") + "/Temp";
  if (prefix == nullptr || !fs::is_directory(temporary) || !fs::exists(server)) {
    GTEST_SKIP() << "needs WINEPREFIX with its temporary folder, and wineserver64 beside the launcher";
  }
  if (testing::runCommand({"unshare", "--mount", "--propagation", "private", "true"}, RunOptions{}).status != 0) {
    GTEST_SKIP() << "mounting is not permitted here";
  }
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  std::string earlier;
  while (earlier.size() < 300000) earlier += "1,edited,by hand,0,0,0,0,0,\n";
  enc::writeFileBytes(work() + "/ADB_ADB.csv", earlier);
  // The server that runs now (outside the namespace) would open the files.
  testing::runCommand({server, "-k"}, RunOptions{});
  testing::runCommand({server, "-w"}, RunOptions{});
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99\n"
      "head -c 1000000 /dev/zero > \"$1/fill\" 2>/dev/null\n"
      "shift; server=\"$1\"; shift\n"
      "\"$@\"; status=$?\n"
      "\"$server\" -k; \"$server\" -w\n"
      "exit $status\n";
  RunOptions options;
  options.cwd = work();
  const RunResult r = testing::runCommand({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                           temporary, server, launcher, testing::target().exe, "u",
                                           targetPath(input())},
                                          options);
  if (r.status == 99) GTEST_SKIP() << "no small file system could be mounted: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
}

// The tables are emptied together or not at all: when ADB_ANM.csv cannot be
// emptied once ADB_ADB.csv has been (an I/O error, a file server that refuses
// it), ADB_ADB.csv gets its bytes back from where they were kept, and the run
// stops as if the table could not be opened. Where they could be kept nowhere
// (here a file size limit below their size, or no temporary file to be had),
// POSIX says that the table could not be written (the earlier ADB_ADB.csv is
// gone, ADB_ANM.csv as it was); Windows empties neither.
TEST_F(EndToEnd, FirstTableGetsItsBytesBackWhenTheSecondCannotBeEmptied) {
  const std::string why = whyNoFaults();
  if (!why.empty()) GTEST_SKIP() << why;
  const bool windows = testing::target().windows;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  // Larger than a copy buffer, so that keeping and giving back take many writes.
  std::string earlier;
  for (int i = 0; earlier.size() < 300000; ++i) earlier += "edited by hand, line " + std::to_string(i) + "\n";
  const std::string notEmptied = rule("ftruncate@ADB_ANM.csv:1:EIO", "SetEndOfFile@ADB_ANM.csv:1:ERROR_IO_DEVICE");
  struct Case {
    const char* what;
    std::string faults;   // beside ADB_ANM.csv's that is not emptied
    const char* tmpdir;   // null: as the test runs
    bool room;
  };
  // In a temporary folder in which no file can be made, even as root, the
  // working directory takes the bytes.
  const Case cases[] = {
      {"room in the temporary folder", "", nullptr, true},
      {"no file can be made in the temporary folder", windows ? "GetTempFileNameW:1:ERROR_ACCESS_DENIED" : "",
       windows ? nullptr : "/proc", true},
      {"no room for them anywhere", windows ? "GetTempFileNameW:0:ERROR_DISK_FULL" : "", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool room = c.room;
    enc::writeFileBytes(work() + "/ADB_ADB.csv", earlier);
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    RunOptions options = withFaults(c.faults.empty() ? notEmptied : notEmptied + "," + c.faults);
    if (c.tmpdir != nullptr) options.environment.emplace_back("TMPDIR", c.tmpdir);
    if (!room && !windows) options.fileSizeLimit = 4096;
    const RunResult r = unpack(options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    const bool kept = room || windows;
    EXPECT_EQ(r.err, targetText(kept ? "Can't create output\n" : "Can't write output\n"));
    EXPECT_TRUE(table("ADB_ADB.csv") == (kept ? earlier : "")) << table("ADB_ADB.csv").size() << " bytes";
    EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
  }
}

// A first table that fails as it is emptied (the truncate done, the seek
// after it refused) gets its bytes back: both tables are as they were, as
// the status and the note say.
TEST_F(EndToEnd, FirstTableThatFailsAsItIsEmptiedGetsItsBytesBack) {
  if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  std::string earlier;
  for (int i = 0; earlier.size() < 300000; ++i) earlier += "edited by hand, line " + std::to_string(i) + "\n";
  enc::writeFileBytes(work() + "/ADB_ADB.csv", earlier);
  enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
  RunOptions options = withFaults(rule("lseek@ADB_ADB.csv:1:EIO", "SetFilePointerEx@ADB_ADB.csv:2:ERROR_IO_DEVICE"));
  options.terminal = true;
  const RunResult r = unpack(options);
  EXPECT_EQ(r.status, 3);
  // The screen's text, lines joined (a console may fold a long one).
  std::string shown;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out.compare(i, 3, "\x1b[K") == 0) {
      i += 2;
    } else if (r.out[i] != '\n' && r.out[i] != '\r') {
      shown += r.out[i];
    }
  }
  EXPECT_NE(shown.find("Can't create output"), std::string::npos) << r.out;
  EXPECT_NE(shown.find("Kestrum: cannot empty ADB_ADB.csv: "), std::string::npos) << r.out;
  EXPECT_NE(shown.find("both tables are as they were"), std::string::npos) << r.out;
  EXPECT_TRUE(table("ADB_ADB.csv") == earlier) << table("ADB_ADB.csv").size() << " bytes";
  EXPECT_EQ(table("ADB_ANM.csv"), "earlier anm\n");
}

// However a table's write fails part-way (the system takes part of a line,
// then refuses the rest, as a disk that fills up does), each table keeps
// whole lines only, the beginning of the complete table, and the run ends
// with status 3. The write that fails is each table's first, second, fifth
// or last row.
TEST_F(EndToEnd, WriteThatFailsPartWayLeavesWholeLines) {
  const std::string why = whyNoFaults();
  if (!why.empty()) GTEST_SKIP() << why;
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1), recordWith(22), recordWith(333)}));
  writeAdb("b.adb", enc::encodeFile({}, {recordWith(4444), recordWith(55555)}));
  writeAdb("c.adb", enc::encodeFile({}, {recordWith(7)}));
  ASSERT_EQ(unpack().status, 0);
  const std::string adb = table("ADB_ADB.csv");
  const std::string anm = table("ADB_ANM.csv");
  const std::string newline = targetText("\n");
  for (const char* name : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    const bool anmFails = std::string(name) == "ADB_ANM.csv";
    // The header line is the first write, each row one more: three rows of
    // ADB_ADB.csv, six of ADB_ANM.csv.
    for (const int write : anmFails ? std::vector<int>{2, 3, 5, 7} : std::vector<int>{2, 3, 4}) {
      SCOPED_TRACE(std::string(name) + ", write " + std::to_string(write));
      const std::string call = testing::target().windows ? "WriteFile@" : "write@";
      const std::string error = testing::target().windows ? "ERROR_DISK_FULL" : "ENOSPC";
      const std::string faults = call + name + ":" + std::to_string(write) + ":HALF," + call + name + ":" +
                                 std::to_string(write + 1) + ":" + error;
      const RunResult r = unpack(withFaults(faults));
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, targetText("Can't write output\n"));
      for (const auto& [got, complete] : {std::pair<std::string, const std::string&>{table("ADB_ADB.csv"), adb},
                                          {table("ADB_ANM.csv"), anm}}) {
        EXPECT_EQ(complete.compare(0, got.size(), got), 0) << got;
        if (!got.empty()) {
          EXPECT_EQ(got.substr(got.size() - newline.size()), newline) << got;
        }
      }
      // The table that failed holds the lines before the one that failed.
      const std::string& failed = anmFails ? anm : adb;
      const std::string got = table(name);
      std::size_t lines = 0;
      for (const char ch : got) lines += ch == '\n' ? 1 : 0;
      EXPECT_EQ(lines, static_cast<std::size_t>(write - 1)) << got;
      EXPECT_LT(got.size(), failed.size());
    }
  }
}

// A temporary folder that is missing, or a plain file, stands in no run's
// way, however large the earlier tables: their bytes go beside the tables.
TEST_F(EndToEnd, EarlierTablesAreReplacedWithoutATemporaryFolder) {
  const bool windows = testing::target().windows;
  // Under Wine TMPDIR is the Wine server's own folder, which it needs: the
  // system is told there that the folder is missing, or takes no file.
  if (windows) {
    if (const std::string why = whyNoFaults(); !why.empty()) GTEST_SKIP() << why;
  }
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  enc::writeFileBytes(root_.path() + "/plain", "a file, not a folder");
  for (const std::string& tmp : {root_.path() + "/missing", root_.path() + "/plain"}) {
    SCOPED_TRACE(tmp);
    enc::writeFileBytes(work() + "/ADB_ADB.csv", std::string(300000, 'x'));
    enc::writeFileBytes(work() + "/ADB_ANM.csv", std::string(300000, 'y'));
    RunOptions options;
    if (windows) {
      options = withFaults(tmp.back() == 'g' ? "GetTempPathW:0:ERROR_PATH_NOT_FOUND"
                                             : "GetTempFileNameW:1:ERROR_DIRECTORY");
    } else {
      options.environment = {{"TMPDIR", tmp}, {"TMP", tmp}, {"TEMP", tmp}};
    }
    const RunResult r = unpack(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// A table that a file server holds under a read lease is written once the
// holder lets go, as a shell's > waits for it.
TEST_F(EndToEnd, TableUnderALeaseIsWrittenOnceItsHolderLetsGo) {
  if (const std::string why = whySignalsAreHeldBack(); !why.empty()) GTEST_SKIP() << why;
  if (testing::target().windows) GTEST_SKIP() << "leases are a POSIX matter";
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  for (const char* leased : {"ADB_ADB.csv", "ADB_ANM.csv"}) {
    SCOPED_TRACE(leased);
    enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb\n");
    enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm\n");
    testing::LeaseHolder lease(work() + "/" + leased, true);
    if (!lease.held()) GTEST_SKIP() << "this file system grants no leases: " << lease.refusal();
    const RunResult r = unpack();
    EXPECT_TRUE(lease.broken());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectTables(adbRow(1, "a"), anmRow(1, 1, 1));
  }
}

// A FIFO table with a reader gets the exact table, however much longer than
// a pipe holds, and however late and slowly its reader reads: the run waits
// for it.
TEST_F(EndToEnd, FifoTableGetsTheWholeTableFromALateSlowReader) {
  if (testing::target().windows) GTEST_SKIP() << "FIFOs are a POSIX matter";
  std::vector<enc::RecordValues> records;
  std::string rows;
  for (std::uint32_t i = 1; i <= 4000; ++i) {
    records.push_back(recordWith(i * 1000003u));
    rows += anmRow(static_cast<int>(i), 1, i * 1000003u);
  }
  writeAdb("a.adb", enc::encodeFile({}, records));
  const std::string expected = kAnmHeader + rows;
  ASSERT_GT(expected.size(), 4 * 65536u);
  ASSERT_EQ(::mkfifo((work() + "/ADB_ANM.csv").c_str(), 0644), 0);
  const int reader = ::open((work() + "/ADB_ANM.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunResult result;
  std::atomic<bool> done{false};
  std::thread run([&] {
    result = unpack();
    done = true;
  });
  // Late: the run fills the pipe and waits before anything is read.
  ::usleep(300000);
  std::string received;
  for (;;) {
    const bool over = done;
    char buffer[1000];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (received.size() % 7 == 0) ::usleep(1000);  // slowly
      continue;
    }
    if (over) break;
    ::usleep(1000);
  }
  run.join();
  ::close(reader);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(table("ADB_ADB.csv"), kAdbHeader + adbRow(1, "a"));
}

}  // namespace
}  // namespace kestrum::testing
