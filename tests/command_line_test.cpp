// The command line: arguments, dispatch, the usage text and the p command,
// in-process and against the real executable.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/end_to_end.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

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
  const std::string s(1, sep);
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

// Every entry below root with its kind, bytes and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string state = entry.is_directory() ? "directory " : "file " + kestrum::testing::readFile(entry.path());
    // The count is a 128-bit integer in libc++, which std::to_string does not take.
    state += " " + std::to_string(static_cast<long long>(fs::last_write_time(entry.path()).time_since_epoch().count()));
    entries[entry.path().string()] = state;
  }
  return entries;
}

TEST(RunKestrum, FailedStartUpPrintsOnlyTheFatalMessage) {
  for (const auto& args : {std::vector<std::string>{}, {"u", "dir"}, {"p", "dir"}, {"x", "y", "z"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = run(args, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ("Fatal Error: MFC initialization failed\n"));
  }
}

// Run in a folder of its own, which must stay empty: no table is made for a
// folder that cannot be listed.
TEST(RunKestrum, UnpackOfAMissingDirectoryTouchesNothing) {
  kestrum::testing::TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const char* command : {"u", "U", "unpack", "Update"}) {
    SCOPED_TRACE(command);
    const Outcome r = run({command, "missing"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ("Can't open input\n"));
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Any other command, and any other number of arguments, print the usage
// text, every byte of it, and touch nothing.
TEST_F(EndToEnd, UsageForAnyOtherCommandLine) {
  const std::vector<std::string> cases[] = {{},          {"u"},          {"u", "d", "extra"}, {"x", "d"},
                                            {"", "d"},   {"?", ""},      {"-u", "dir"},       {" u", "dir"},
                                            {"x", "y", "z"}, {"--VERSION"}, {"-v"},           {"--version", "d"},
                                            {"d", "--version"}, {"--version "}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, targetText(kUsage));
    EXPECT_TRUE(fs::is_empty(work()));
  }
}

// --version alone says which Kestrum this is, on standard output, and
// touches nothing.
TEST_F(EndToEnd, VersionAloneSaysWhichKestrumThisIs) {
  const RunResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, targetText("Kestrum " KESTRUM_VERSION "\n"));
  EXPECT_TRUE(fs::is_empty(work()));
}

// The shell's completion that the Debian package carries: the command
// letters first, then the folders (not the files) beside what is typed, for
// both names of the command.
TEST(BashCompletion, OffersTheCommandLettersThenFolders) {
  if (testing::runCommand({"bash", "-c", "compgen -W x x"}, RunOptions{}).status != 0) {
    GTEST_SKIP() << "no bash with programmable completion here";
  }
  TempDir dir;
  fs::create_directory(dir.path() + "/anims");
  fs::create_directory(dir.path() + "/another");
  enc::writeFileBytes(dir.path() + "/a-file.adb", "");
  const std::string script = std::string(KESTRUM_SOURCE_DIR) + "/packaging/kestrum.bash-completion";
  struct Case {
    const char* line;  // the words typed, the last one being completed
    const char* offered;
  };
  const Case cases[] = {{"kestrum ''", "u p --version"}, {"Kestrum u", "u"}, {"kestrum --", "--version"},
                        {"kestrum u a", "anims another"}, {"Kestrum U an", "anims another"},
                        {"kestrum x a", ""}, {"kestrum u anims x", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = testing::runCommand(
        {"bash", "-c",
         "source '" + script + "' && COMP_WORDS=(" + c.line + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
         "_kestrum && printf '%s\\n' \"${COMPREPLY[*]}\""},
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.offered) + "\n");
  }
}

// p, in a folder that holds tables of an earlier run and an .adb file, given
// paths relative and absolute, existing or not: it prints, writes, creates
// and changes nothing.
TEST_F(EndToEnd, PackLeavesEverythingAlone) {
  writeAdb("walk.adb", enc::encodeFile({}, {recordWith(1)}));
  enc::writeFileBytes(work() + "/ADB_ADB.csv", "earlier adb");
  enc::writeFileBytes(work() + "/ADB_ANM.csv", "earlier anm");
  const std::map<std::string, std::string> before = snapshot(root_.path());
  const std::vector<std::string> cases[] = {{"p", targetPath(input())}, {"P", "missing"}, {"pack", ""},
                                            {"Px", targetPath(input())}, {"p", "."},       {"p", "no such dir"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(snapshot(root_.path()), before);
}

// The folder argument in every form it reaches the folder by: absolute and
// relative, with and without a trailing separator.
TEST_F(EndToEnd, EveryFormOfTheDirectoryArgumentReachesIt) {
  writeAdb("a.adb", enc::encodeFile({}, {recordWith(1)}));
  const std::string dir = targetPath(input());
  // A Windows build appends a backslash unless the argument ends in one, so
  // a trailing forward slash gets one too; a POSIX build works with '/'.
  const std::vector<std::string> forms =
      testing::target().windows
          ? std::vector<std::string>{dir, dir + "\\", dir + "/", "Z:" + input(), "..\\in", "..\\in\\"}
          : std::vector<std::string>{dir, dir + "/", dir + "//", input() + "/.", "../in", "../in/"};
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
// drive's root), "/" elsewhere, never the working directory. Whatever the
// root holds, the run must be the one that naming the root gives, and an
// .adb file in the working directory is not converted.
TEST_F(EndToEnd, EmptyDirectoryArgumentNamesTheRoot) {
  enc::writeFileBytes(work() + "/here.adb", enc::encodeFile({}, {recordWith(1)}));
  const RunResult root = run({"u", targetPath("/")});
  const std::string adb = table("ADB_ADB.csv");
  const std::string anm = table("ADB_ANM.csv");
  const RunResult empty = run({"u", ""});
  EXPECT_EQ(empty.status, root.status);
  EXPECT_EQ(empty.out, root.out);
  EXPECT_EQ(empty.err, root.err);
  EXPECT_EQ(table("ADB_ADB.csv"), adb);
  EXPECT_EQ(table("ADB_ANM.csv"), anm);
  EXPECT_EQ(empty.out.find("here.adb"), std::string::npos) << empty.out;
  EXPECT_EQ(adb.find(",here,"), std::string::npos) << adb;
}

// No shell expands the arguments of a Windows program: its own start-up
// code would, unless told not to. A native run has no such step.
TEST_F(EndToEnd, WildcardsInArgumentsAreNotExpanded) {
  if (!testing::target().windows) GTEST_SKIP() << "only a Windows program's start-up code expands wildcards";
  enc::writeFileBytes(work() + "/one.txt", "1");
  enc::writeFileBytes(work() + "/two.txt", "2");
  // Expanded, "u *" would be three arguments and print the usage text.
  const RunResult r = run({"u", "*"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, targetText("Can't open input\n"));
}

}  // namespace
}  // namespace kestrum::testing
