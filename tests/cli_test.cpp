/*
 * Runs the command line inside the test process and checks the exit status and both output streams
 * for usage, pack, failed start-up, a missing input folder and an uncaught exception. The run
 * helper puts the program name before the arguments and passes a console that writes into two
 * strings, so the real streams need no capturing. The pack test also compares a folder before and
 * after, and moves the working directory to do so, which is state of the whole process.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_text.h"
#include "tests/process_runner.h"

namespace kestrum {
namespace {

using testing::lines;

// Compared letter for letter, so a change to the program's usage text has to be made here as well.
const char kUsage[] =
    "Animation database utilies v0.4\n"
    "Usage: Kestrum.exe <command> <adb path>\n"
    "Commands are:\n"
    "u - unpack animation from .adb files to adb.txt\n"
    "p - pack animation from adb.txt to .adb\n"
    "\n"
    "Supported eror codes:\n"
    "0 - Success, 1 - MFC initialization failed,2 - Error unpacking adb\n"
    "3 - Can't create output, 4 - Cant open input, 5 - Can't open adb, 6 - Error int test.txt\n"
    "\n"
    "Kestrum converts .adb animation databases into CSV tables.\n"
    "Free software under the MIT License; see README.md.\n"
    "\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// startedUp is the start-up's result as runKestrum is told it, so a failure can be tested without
// causing one.
Outcome run(const std::vector<std::string>& userArgs, bool startedUp = true) {
  Outcome r;
  platform::Console console(r.out, r.err);
  std::vector<std::string> args = {"Kestrum"};
  args.insert(args.end(), userArgs.begin(), userArgs.end());
  r.status = runKestrum(startedUp, args, console);
  return r;
}

TEST(FormAdbPath, AppendsOneSeparatorWhenMissing) {
  const char sep = platform::kSeparator;
  // Parentheses make one copy of sep; braces would make a two-character string holding the byte 1
  // and sep.
  const std::string s(1, sep);
  // Only the platform's own separator counts: where that is a backslash, a trailing forward slash
  // still gets one added, and the other way round. Two trailing separators stay two, and an empty
  // argument becomes a separator alone.
  const std::pair<std::string, std::string> cases[] = {
      {"anims", "anims" + s},
      {"anims" + s, "anims" + s},
      {"", s},
      {".", "." + s},
      {"a" + s + s, "a" + s + s},
      {sep == '\\' ? "anims/" : "anims\\", (sep == '\\' ? "anims/" : "anims\\") + s},
  };
  for (const auto& [argument, path] : cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(formAdbPath(argument), path);
  }
}

TEST(RunKestrum, PrintsUsageForAnyOtherShapeOfCommandLine) {
  // A command needs exactly one argument after it and is told by its first character, so "-u" and
  // " u" are unknown. Usage is not an error: it gives status 0 and goes to standard output.
  const std::vector<std::string> cases[] = {
      {}, {"u"}, {"u", "dir", "extra"}, {"x", "dir"}, {"", "dir"}, {"?", ""}, {"-u", "dir"}, {" u", "dir"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(kUsage));
    EXPECT_EQ(r.err, "");
  }
}

// Every entry below root with its kind, bytes and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  // The map is sorted by path, so two snapshots compare equal whatever order the folder is listed
  // in.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string state = entry.is_directory() ? "directory " : "file " + kestrum::testing::readFile(entry.path());
    // The time can reveal a file rewritten with the same bytes, or a folder in which an entry was
    // made and removed again.
    state += " " + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    entries[entry.path().string()] = state;
  }
  return entries;
}

// Run in a folder that holds tables of an earlier run and an .adb file, given
// paths to it, relative and absolute: p writes, creates and changes nothing.
TEST(RunKestrum, PackDoesNothing) {
  namespace fs = std::filesystem;
  kestrum::testing::TempDir dir;
  fs::create_directory(dir.path() + "/anims");
  for (const char* name : {"/anims/walk.adb", "/ADB_ADB.csv", "/ADB_ANM.csv"}) {
    // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
    // the snapshot is taken.
    std::ofstream(dir.path() + name, std::ios::binary) << "earlier " << name;
  }
  const std::map<std::string, std::string> before = snapshot(dir.path());
  const fs::path cwd = fs::current_path();
  // Relative arguments, and any table written to the working directory, now fall inside the folder
  // being watched.
  fs::current_path(dir.path());
  // The first letter selects the command in either case, whatever follows it, and a folder that
  // does not exist is no error here.
  for (const auto& args : {std::vector<std::string>{"p", "anims"}, {"P", ""}, {"pack", "."},
                           {"Px", dir.path() + "/anims"}, {"p", "no such dir"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Has to come before dir goes out of scope, or later tests would run in a removed folder.
  fs::current_path(cwd);
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(RunKestrum, FailedStartUpPrintsOnlyTheFatalMessage) {
  // Two of these command lines would otherwise print the usage text: a failed start-up takes
  // precedence over whatever the arguments say.
  for (const auto& args : {std::vector<std::string>{}, {"u", "dir"}, {"p", "dir"}, {"x", "y", "z"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = run(args, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines("Fatal Error: MFC initialization failed\n"));
  }
}

// What the entry does with an exception that reaches it: a line that says
// what failed, and the status of its own, never one that means something else.
TEST(ReportUncaught, SaysWhatFailedAndEndsWithItsOwnStatus) {
  // Lambdas without captures convert to the plain function pointer raise. The thrown 42 is no
  // std::exception and has no text of its own, so a general line is expected for it.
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
    // If nothing were thrown, -1 would remain and the check for 7 would fail.
    int status = -1;
    try {
      c.raise();
    } catch (...) {
      // Called inside the handler because it is given only the console: the exception can be found
      // as the current one only while it is being handled.
      status = reportUncaught(console);
    }
    EXPECT_EQ(status, 7);
    EXPECT_NE(status, kOutputFailed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, lines(c.line));
  }
}

TEST(RunKestrum, UnpackOfAMissingDirectoryTouchesNothing) {
  kestrum::testing::TempDir dir;
  for (const char* command : {"u", "U", "unpack", "Update"}) {
    SCOPED_TRACE(command);
    // The parent folder exists and only the last part of the path is missing; any word beginning
    // with u or U has to report that alike.
    const Outcome r = run({command, dir.path() + "/missing"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines("Can't open input\n"));
  }
}

}  // namespace
}  // namespace kestrum
