/*
 * Sets up what a plain run of the program lacks: a lease on a file, a slow FUSE view of a folder,
 * a copy that an unprivileged user can run, and injected faults. Where the host or the build
 * cannot give one, the reason comes back as text, so a test can leave that part out. The lease's
 * state sits in file-level variables because a signal handler is handed no object. SlowView starts
 * a server process and later reads that server's log to tell which calls overlapped.
 */
#include "tests/end_to_end.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build_kind.h"

namespace kestrum::testing {

namespace {

int leaseFd = -1;
volatile std::sig_atomic_t leaseBroken = 0;
volatile std::sig_atomic_t leaseSlow = 0;

// The flag is set before the lease is released, so broken() is already true when the other
// program's open goes on. errno is restored because fcntl may change it under the code that was
// interrupted.
void giveUpLease(int) {
  const int saved = errno;
  leaseBroken = 1;
  if (leaseSlow == 0) ::fcntl(leaseFd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path, bool reading, bool slow) {
  // Set before the handler is installed, so that the handler finds the right mode.
  leaseSlow = slow ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = giveUpLease;
  // Restarts blocking calls such as read or waitpid that SIGIO interrupts, which could otherwise
  // fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGIO, &action, nullptr) != 0) {
    refusal_ = std::strerror(errno);
    return;
  }
  leaseBroken = 0;
  // Linux grants a read lease only on a descriptor opened read-only. Close-on-exec matters because
  // a lease lasts while any copy of the descriptor is open, so a program started meanwhile would
  // keep it.
  leaseFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (leaseFd < 0 || ::fcntl(leaseFd, F_SETLEASE, reading ? F_RDLCK : F_WRLCK) != 0) {
    refusal_ = std::strerror(errno);
    return;
  }
  held_ = true;
}

LeaseHolder::~LeaseHolder() {
  if (leaseFd >= 0) ::close(leaseFd);
  leaseFd = -1;
}

bool LeaseHolder::broken() const { return leaseBroken == 1; }

// With seconds = 0.01 this looks at 0 and 0.005, then once more after the loop, which catches a
// break during the last sleep.
bool LeaseHolder::awaitBreak(double seconds) const {
  for (double waited = 0; waited < seconds; waited += 0.005) {
    if (broken()) return true;
    ::usleep(5000);
  }
  return broken();
}

void LeaseHolder::letGo() {
  if (leaseFd >= 0) ::fcntl(leaseFd, F_SETLEASE, F_UNLCK);
}

SlowView::SlowView(const std::string& folder, const std::string& mountPoint, double delay,
                   const std::vector<std::pair<std::string, double>>& delays, bool kinds, bool lookups)
    : mountPoint_(mountPoint), log_(mountPoint + ".log") {
  const std::string python = "/usr/bin/python3";
  // Tried beforehand, so that a missing module gives a refusal of its own rather than a failed
  // mount.
  if (runCommand({python, "-c", "import fusepy"}, RunOptions{}).status != 0) {
    refusal_ = "no FUSE for Python here (Debian: python3-fusepy and fuse3)";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    refusal_ = "no /dev/fuse to mount with";
    return;
  }
  std::filesystem::create_directories(mountPoint);
  const std::string delaysFile = mountPoint + ".delays";
  std::string lines;
  for (const auto& [name, seconds] : delays) lines += name + " " + std::to_string(seconds) + "\n";
  encoder::writeFileBytes(delaysFile, lines);
  std::vector<std::string> command = {python, std::string(KESTRUM_SOURCE_DIR) + "/tests/slow_fs.py", folder,
                                      mountPoint, "--delay", std::to_string(delay), "--delays", delaysFile,
                                      "--log", log_};
  if (kinds) command.push_back("--kinds");
  if (lookups) command.push_back("--lookups");
  server_ = std::make_unique<BackgroundRun>(command, RunOptions{}, BackgroundRun::Program::kAsGiven);
  constexpr long kFuse = 0x65735546;  // FUSE_SUPER_MAGIC
  // Until the mount is up, statfs reports the file system beneath the folder, hence the check of
  // the type. endsWithin() is also the pause between looks: 2000 times 5 ms makes the 10 seconds.
  for (int waited = 0; waited < 2000; ++waited) {
    struct statfs fs;
    if (::statfs(mountPoint.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kFuse) return;
    if (server_->endsWithin(0.005)) {
      refusal_ = "the FUSE view could not be mounted: " + server_->finish().err;
      server_.reset();
      return;
    }
  }
  refusal_ = "the FUSE view was not mounted within 10 seconds";
}

SlowView::~SlowView() {
  if (server_ == nullptr) return;
  // A refusal means no mount was seen, so there is nothing to unmount.
  if (refusal_.empty()) {
    for (const char* unmount : {"fusermount3", "fusermount", "umount"}) {
      const std::vector<std::string> command = std::string(unmount) == "umount"
                                                   ? std::vector<std::string>{unmount, mountPoint_}
                                                   : std::vector<std::string>{unmount, "-u", mountPoint_};
      try {
        if (runCommand(command, RunOptions{}).status == 0) break;
      } catch (const std::exception&) {
        // Not installed: the next one.
      }
    }
  }
  // Killed if it is still there when the object goes.
  server_->endsWithin(10);
}

std::vector<SlowView::Call> SlowView::calls() const {
  std::vector<Call> calls;
  std::istringstream lines(readFile(log_));
  Call call;
  while (lines >> call.call >> call.name >> call.began >> call.ended) calls.push_back(call);
  return calls;
}

std::size_t SlowView::mostAtOnce(bool (*keep)(const std::string& name)) const {
  // +1 at each call's beginning, -1 at its end; ends first at a tie.
  std::vector<std::pair<double, int>> edges;
  for (const Call& call : calls()) {
    if (!keep(call.name)) continue;
    edges.emplace_back(call.began, 1);
    edges.emplace_back(call.ended, -1);
  }
  // Pairs sort by time, then by step, so -1 comes before +1. Calls at 0-2, 1-3 and 2-4 give counts
  // of 1, 2, 1, 2, 1, 0: at most 2, not 3.
  std::sort(edges.begin(), edges.end());
  std::size_t most = 0;
  long now = 0;
  for (const auto& edge : edges) {
    now += edge.second;
    // A call that begins and ends at the same reading takes now to -1 for a moment; unclamped, the
    // cast to an unsigned type would make that a huge maximum.
    most = std::max(most, static_cast<std::size_t>(std::max(now, 0L)));
  }
  return most;
}

std::string programThatNobodyCanRun(std::string& why) {
  static const TempDir folder;
  static std::string copy;
  static std::string refusal;
  // Tried once per process: afterwards either copy or refusal is set, and later calls return the
  // same answer. The static folder keeps the copy until the process exits.
  if (copy.empty() && refusal.empty()) {
    namespace fs = std::filesystem;
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    std::error_code ec;
    const std::string program = folder.path() + "/" + fs::path(target().exe).filename().string();
    fs::copy_file(target().exe, program, fs::copy_options::overwrite_existing, ec);
    // Each step runs only if the one before succeeded, so ec keeps the first error.
    if (!ec) fs::permissions(folder.path(), open, ec);
    if (!ec) fs::permissions(program, open, ec);
    // The folders above the copy must let nobody in too: the program is run
    // there as nobody, doing nothing (p).
    RunOptions options;
    options.unprivileged = true;
    options.exe = program;
    // The tests' own working directory may be closed to nobody.
    options.cwd = "/";
    if (ec) {
      refusal = "the program cannot be copied where nobody can run it: " + ec.message();
    } else {
      try {
        const RunResult r = runTarget({"p", "."}, options);
        if (r.status == 0) {
          copy = program;
        } else {
          refusal = "nobody's run of a copy of the program in " + folder.path() + " ended with status " +
                    std::to_string(r.status);
        }
      } catch (const std::exception& e) {
        refusal = "nobody cannot run a copy of the program in " + folder.path() + ": " + e.what();
      }
    }
  }
  why = refusal;
  return copy;
}

RunOptions withFaults(const std::string& rules) {
  RunOptions options;
  options.environment = {{"KESTRUM_FAIL_CALLS", rules}};
  return options;
}

std::string rule(const std::string& posix, const std::string& windows) {
  // An empty windows rule falls back to posix, even for a Windows target.
  return target().windows && !windows.empty() ? windows : posix;
}

std::string whySignalsAreHeldBack() {
  if (kThreadSanitized) {
    return "ThreadSanitizer holds a signal back until the call it finds blocked returns, so no signal reaches a "
           "program that waits";
  }
  return "";
}

void skipPart(const std::string& part, const std::string& why) {
  // Null when no test is running; the name is then "?".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "?";
  std::cout << "[ PART SKIPPED ] " << name << ": part \"" << part << "\": " << why << std::endl;
  ::testing::Test::RecordProperty("skipped_part_" + part, why);
  // CI installs every tool: a part left out there is a step that failed.
  const char* ci = std::getenv("CI");
  // ADD_FAILURE is not fatal: the test is marked failed but goes on with its other parts.
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << "part \"" << part << "\" left out in CI: " << why;
}

std::string whyNoFaults() {
  // A build for the tests fails the usage text's first write when asked to.
  static const std::string why = [] {
    RunOptions options = withFaults(rule("write:1:EIO", "WriteFile:1:ERROR_IO_DEVICE"));
    const RunResult r = runTarget({}, options);
    // The usage text still opening the output means that the write went through and the rule was
    // ignored. Otherwise the fault took effect, and the empty string says that faults work.
    if (r.out.rfind(targetText("Animation database utilies v0.4\n"), 0) != 0) return std::string();
    return std::string("the program under test takes no faults: it was built without the fault seam (KESTRUM_FAULTS=OFF), as every program users get is");
  }();
  return why;
}

}  // namespace kestrum::testing
