// The fixture of the end-to-end tests: the real executable run on a fresh
// input directory from a fresh working directory, and what it leaves behind.
#ifndef KESTRUM_TESTS_END_TO_END_H
#define KESTRUM_TESTS_END_TO_END_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/adb_encoder.h"
#include "tests/testing.h"
#include "tests/process_runner.h"
#include "tests/rows.h"

namespace kestrum::testing {

// The suite builds on POSIX hosts only (a Windows build is tested under Wine,
// end to end), so the in-process expectations are written with LF.
static_assert(platform::kNewline == "\n", "in-process text is the host's, LF");

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { resetFolders(); }

  // Empty input and work folders, as a test case starts with.
  void resetFolders() const {
    for (const std::string& folder : {input(), work()}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
    }
  }
  // An empty work folder, the input as it is.
  void resetWork() const {
    std::filesystem::remove_all(work());
    std::filesystem::create_directory(work());
  }

  std::string input() const { return root_.path() + "/in"; }
  std::string work() const { return root_.path() + "/work"; }

  void writeAdb(const std::string& name, const std::string& bytes) const {
    encoder::writeFileBytes(input() + "/" + name, bytes);
  }

  // Runs Kestrum in the work directory; the input directory is the default path.
  RunResult run(std::vector<std::string> args, RunOptions options = {}) const {
    options.cwd = work();
    return runTarget(args, options);
  }
  RunResult unpack(RunOptions options = {}) const { return run({"u", targetPath(input())}, std::move(options)); }

  std::string table(const char* name) const { return readFile(work() + "/" + name); }
  bool tableExists(const char* name) const { return fileExists(work() + "/" + name); }

  void expectTables(const std::string& adbRows, const std::string& anmRows) const {
    EXPECT_EQ(table("ADB_ADB.csv"), targetText(kAdbHeader + adbRows));
    EXPECT_EQ(table("ADB_ANM.csv"), targetText(kAnmHeader + anmRows));
  }

  TempDir root_;
};

// A lease on a file, as a file server (Samba with kernel oplocks, NFS) takes
// one: given up as soon as the system says that another program opens the
// file (SIGIO), as such a holder does, or (a slow holder) only when letGo()
// is called; the program that opens the file waits meanwhile. One at a time.
class LeaseHolder {
 public:
  // A read lease (reading) or a write lease on path; held() tells whether the
  // file system granted it.
  LeaseHolder(const std::string& path, bool reading, bool slow = false);
  ~LeaseHolder();
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool held() const { return held_; }
  const std::string& refusal() const { return refusal_; }
  // True once the system said that another program opens the file (and,
  // unless slow, the lease was given up).
  bool broken() const;
  // Waits up to seconds for broken(); true if it came.
  bool awaitBreak(double seconds) const;
  // Gives the lease up.
  void letGo();

 private:
  bool held_ = false;
  std::string refusal_;
};

// A folder seen through tests/slow_fs.py: a FUSE mount that waits before
// each open and each read, as slow storage does (delay seconds, or what
// delays gives a file of its name), and (lookups) before each lookup too,
// keeping no name or attribute; whose listing tells names alone or (kinds)
// each entry's kind too. Unmounted when it goes.
class SlowView {
 public:
  SlowView(const std::string& folder, const std::string& mountPoint, double delay,
           const std::vector<std::pair<std::string, double>>& delays = {}, bool kinds = false,
           bool lookups = false);
  ~SlowView();
  SlowView(const SlowView&) = delete;
  SlowView& operator=(const SlowView&) = delete;

  // Why it could not be mounted; empty once it is.
  const std::string& refusal() const { return refusal_; }

  // An open, a read or (lookups) a lookup ("getattr") that the view
  // answered: on the file named name, from began to ended (seconds on one
  // clock).
  struct Call {
    std::string call;
    std::string name;
    double began = 0;
    double ended = 0;
  };
  // Every call answered so far.
  std::vector<Call> calls() const;
  // The most calls in flight at once among those on files whose names
  // pass keep.
  std::size_t mostAtOnce(bool (*keep)(const std::string& name)) const;

 private:
  std::string mountPoint_;
  std::string log_;
  std::string refusal_;
  std::unique_ptr<BackgroundRun> server_;
};

// The program under test where the user nobody can run it, for a run as
// nobody when the tests run as root: a copy of it in a folder of its own
// that everyone may enter (the build tree may be in a private folder, as
// root's home is). Empty, with why telling, where none can be made.
std::string programThatNobodyCanRun(std::string& why);

// Why a signal may not reach a program blocked in a call at once in this
// build (a sanitizer holds it back), or empty.
std::string whySignalsAreHeldBack();

// Says that the part of the running test named part (what a tool does in
// it, say) was left out, and why: a line of the test's output, which
// tests/report_skips.cmake lists beside the tests that were skipped whole.
void skipPart(const std::string& part, const std::string& why);

// Options that put faults into a run of the program under test, which
// reads them itself (rules as platform/faults.h says), or (empty) why it
// cannot: it is no build made for the tests.
RunOptions withFaults(const std::string& rules);
std::string whyNoFaults();
// A rule for the system of the program under test: its call and error by
// the names of each system ("ftruncate" or "SetEndOfFile", "EIO" or
// "ERROR_IO_DEVICE"); windows empty where it is the same as posix.
std::string rule(const std::string& posix, const std::string& windows);

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_END_TO_END_H
