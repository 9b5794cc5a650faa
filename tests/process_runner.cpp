#include "tests/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <stdexcept>

namespace kestrum::testing {

namespace fs = std::filesystem;

// Built on the first call and handed out by reference, so what one caller sets holds for the whole
// process.
Target& target() {
  static Target t;
  return t;
}

// For a Windows target "/tmp/a.adb" becomes "Z:\tmp\a.adb", as Wine shows the host's root as drive
// Z:. A relative "sub/a.adb" only has its slashes turned.
std::string targetPath(const std::string& hostPath) {
  if (!target().windows) return hostPath;
  std::string path = hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path.empty() || path[0] != '\\' ? path : "Z:" + path;
}

// Expects LF text: for a Windows target "a\n" becomes "a\r\n", but a CR already there is kept and
// would be doubled.
std::string targetText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' && target().windows) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives empty text,
// just as an empty one does.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Does not follow a symbolic link, so a dangling link still counts as existing.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestrum-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern itself, which is why the string must be
  // writable.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern).string();
}

// The error_code form keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// Where a child's standard output and error stream go.
struct ChildOutput {
  int inFd = -1;          // stdin, when >= 0 (a pipe's read end); else /dev/null
  int outFd = -1;         // stdout, when >= 0 (a pipe's write end)
  std::string outPath;    // else this file
  std::string errPath;    // stderr
  std::string terminal;   // when set: stdout and stderr on this terminal, which
                          // becomes the child's controlling terminal
};

std::vector<std::string> targetCommand(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command;
  if (!target().launcher.empty()) command.push_back(target().launcher);
  command.push_back(options.exe.empty() ? target().exe : options.exe);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Takes the command by value because argv points into its strings, which must stay put and be
// writable until the exec.
pid_t spawn(std::vector<std::string> command, const RunOptions& options, const ChildOutput& output) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child reports a failure to set itself up or to start the target
  // through this pipe, which its exec closes: a runner error is never taken
  // for an exit status of the target.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) {
    ::close(report[1]);
    // Zeroed and read one byte short, so the step's name always ends in a null.
    char step[64] = {};
    ssize_t n;
    do {
      n = ::read(report[0], step, sizeof step - 1);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Zero bytes mean the exec closed the pipe and the target is running. Otherwise the child is
    // reaped here before throwing, since no caller will get its pid.
    if (n != 0) {
      int wstatus;
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      throw std::runtime_error("could not start " + command[0] + ": " + (n > 0 ? step : "no report"));
    }
    return pid;
  }
  ::close(report[0]);
  // Runs in the child only. _exit skips the exit handlers and stdio buffers copied from the test
  // program, which would otherwise run or be flushed twice.
  const auto fail = [&report](const char* step) {
    const std::size_t length = std::strlen(step);
    if (::write(report[1], step, length) < 0) {
    }
    ::_exit(126);
  };

  const int in = output.inFd >= 0 ? output.inFd : ::open("/dev/null", O_RDONLY);
  int out = -1;
  int err = -1;
  if (!output.terminal.empty()) {
    ::setsid();
    // After setsid the child leads a session without a terminal, so on Linux this open, lacking
    // O_NOCTTY, makes the terminal its controlling one.
    out = err = ::open(output.terminal.c_str(), O_RDWR);
    termios mode;
    // Raw: the bytes on the screen are the program's own, line ends included.
    if (out >= 0 && ::tcgetattr(out, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(out, TCSANOW, &mode);
    }
  } else {
    out = output.outFd >= 0 ? output.outFd : ::open(output.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    err = ::open(output.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // dup2 copies do not inherit close-on-exec, so descriptors 0 to 2 survive the exec even when the
  // pipe ends they come from do not.
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    fail("standard streams");
  }
  for (const int fd : {in, out, err}) {
    if (fd > 2) ::close(fd);
  }
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) fail("working directory");
  // Redirections into files of the working directory, opened as a shell opens them.
  for (const auto& [path, fd] : {std::pair<const std::string&, int>{options.outFile, 1}, {options.errFile, 2}}) {
    // A redirected stream bypasses the capture file opened above, so its text in the RunResult
    // stays empty.
    if (path.empty()) continue;
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || ::dup2(file, fd) < 0) fail("redirection");
    ::close(file);
  }
  // What a shell gives a program it starts: the signals this test program
  // may ignore or block (SIGPIPE, SIGIO) at their defaults.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Must follow the loop that restores the defaults. An ignored signal stays ignored across exec.
  for (const int signal : options.ignoredSignals) std::signal(signal, SIG_IGN);
  for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& [resource, bytes] : {std::pair<int, long long>{RLIMIT_FSIZE, options.fileSizeLimit},
                                        {RLIMIT_AS, options.addressSpaceLimit},
                                        {RLIMIT_NOFILE, options.openFileLimit}}) {
    // A negative value leaves the limit as inherited. Soft and hard limit are set alike, so an
    // unprivileged target cannot raise it again.
    if (bytes < 0) continue;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::setrlimit(resource, &limit) != 0) fail("resource limit");
  }
  if (options.unprivileged && ::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    // Groups and group id go first: once setuid has given up root, the other two calls would be
    // refused.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) fail("unprivileged user");
  }
  // Left until the setup is done, so that no earlier open can take the freed number.
  if (options.closedDescriptor >= 0) ::close(options.closedDescriptor);
  ::execvp(argv[0], argv.data());
  // execvp returns only when it failed, and fail ends the child, so the return below is never
  // reached.
  fail("exec");
  return -1;
}

// Waits for pid and fills in its status and what it used.
void waitFor(pid_t pid, RunResult& result) {
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  // A death by signal is given as a shell gives it: SIGKILL, number 9, becomes status 137, with 9
  // in signal as well.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  result.peakKiB = usage.ru_maxrss;
}

// Reads what fd has now, or waits up to timeoutMs for it; false at its end or
// when nothing came.
bool readSome(int fd, std::string& into, int timeoutMs) {
  // A timeout of -1 waits without limit. A hang-up also wakes poll, and the read then finds the
  // end.
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Runs the child on a fresh pseudo-terminal and collects what it showed there.
RunResult runOnTerminal(const std::vector<std::string>& args, const RunOptions& options) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ChildOutput output;
  output.terminal = ::ptsname(master);
  const pid_t pid = spawn(targetCommand(args, options), options, output);
  RunResult result;
  // Read while it runs, so that a full screen buffer never holds it up.
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    readSome(master, result.out, 50);
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  // What is still on its way: a console host of its own (Wine's) may write
  // last, the whole screen at once, and on a busy machine well after the
  // program ended; until it has written anything it is given longer. (A
  // terminal with no writer left ends the wait at once.)
  while (readSome(master, result.out, result.out.empty() ? 5000 : 300)) {
  }
  ::close(master);
  return result;
}

// The launcher's file name ("wine64", "qemu-i386"), or empty.
std::string launcherName() {
  const std::string& launcher = target().launcher;
  return launcher.substr(launcher.rfind('/') + 1);
}

// Wine's own failures, which are none of the program's: its launcher that
// ends with 1 before the program could show or write anything, and the
// host's loader failing its own check as Wine's process ends (a race of
// Wine's, seen on busy machines, a few times in eight suites). Such a
// run is made again, twice at most.
bool wineFailedOnItsOwn(const RunResult& r) {
  if (launcherName().rfind("wine", 0) != 0) return false;
  return (r.status == 1 && r.out.empty() && r.err.empty()) ||
         r.err.find("Inconsistency detected by ld.so") != std::string::npos;
}

}  // namespace

RunResult runTarget(const std::vector<std::string>& args, const RunOptions& options) {
  for (int attempt = 1;; ++attempt) {
    RunResult r = options.terminal ? runOnTerminal(args, options) : runCommand(targetCommand(args, options), options);
    if (attempt < 3 && wineFailedOnItsOwn(r)) {
      std::fprintf(stderr, "[ WINE RETRY ] Wine failed on its own (status %d%s); the run is made again\n", r.status,
                   r.err.empty() ? ", nothing shown" : ", its loader's check");
      continue;
    }
    return r;
  }
}

std::string emulator() { return KESTRUM_EMULATOR; }

bool signalsMayChangeNumbers() {
  return launcherName().rfind("qemu-i386", 0) == 0;
}

// Puts the emulator in front, not the target's launcher, and runs with default options.
RunResult runBuilt(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (!emulator().empty()) command.push_back(emulator());
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(command, RunOptions{});
}

RunResult runCommand(const std::vector<std::string>& command, const RunOptions& options) {
  // Removed on return, so both files must be read into the result before then.
  TempDir capture;
  ChildOutput output;
  output.outPath = capture.path() + "/stdout";
  output.errPath = capture.path() + "/stderr";
  int pipeFds[2] = {-1, -1};
  // Once both ends are closed below, the pipe has no reader, as the child's copy of the read end
  // went at its exec. Writes then raise SIGPIPE or fail with EPIPE, and result.out is empty.
  if (options.closedStdout) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    output.outFd = pipeFds[1];
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(command, options, output);
  if (options.closedStdout) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
  }
  RunResult result;
  waitFor(pid, result);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.out = readFile(output.outPath);
  result.err = readFile(output.errPath);
  return result;
}

// The output pipe is shrunk to 4096 bytes where the system allows it, so a child that writes more
// than the test reads soon blocks.
BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const RunOptions& options, Program program) {
  int pipeFds[2];
  int inFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) != 0 || (options.inputPipe && ::pipe2(inFds, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
#ifdef F_SETPIPE_SZ
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
#endif
  ChildOutput output;
  output.inFd = inFds[0];
  output.outFd = pipeFds[1];
  output.errPath = errPath_ = capture_.path() + "/stderr";
  // Other programs get args as their complete command, without the launcher. The parent then drops
  // its copy of the write end; while that stayed open, reading would never reach the end of the
  // output.
  pid_ = spawn(program == Program::kTarget ? targetCommand(args, options) : args, options, output);
  ::close(pipeFds[1]);
  if (inFds[0] >= 0) ::close(inFds[0]);
  in_ = inFds[1];
  out_ = pipeFds[0];
}

// Gives the child end of file on its standard input. The -1 makes a second call do nothing.
void BackgroundRun::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

BackgroundRun::~BackgroundRun() {
  closeInput();
  // Skipped once the child has been reaped by endsWithin or finish, because its pid may by then
  // belong to another process.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    RunResult ignored;
    waitFor(pid_, ignored);
  }
  if (out_ >= 0) ::close(out_);
}

bool BackgroundRun::awaitOutput(std::string_view text) {
  // Searches everything read so far, so text split over two reads, or read by an earlier call, is
  // found. There is no time limit: it gives up only when reading stops.
  while (output_.find(text) == std::string::npos) {
    if (!readSome(out_, output_, -1)) return false;
  }
  return true;
}

void BackgroundRun::signal(int number) {
  if (pid_ > 0 && !ended_) ::kill(pid_, number);
}

// Looks at least once, even for zero seconds, then about every 2 ms. It does not read output, so a
// child blocked on a full pipe will not end here.
bool BackgroundRun::endsWithin(double seconds) {
  if (pid_ <= 0 || ended_) return ended_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int wstatus = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid_, &wstatus, WNOHANG, &usage);
    if (done == pid_) {
      // This wait reaps the child, so its status is kept in ending_ for finish, which cannot wait
      // for it again.
      ending_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      ending_.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
      ended_ = true;
      return true;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(2000);
  }
}

RunResult BackgroundRun::finish() {
  // Drained before waiting, since a child stuck on a full pipe would never exit. A child that
  // reads its input to the end needs closeInput first.
  while (readSome(out_, output_, -1)) {
  }
  RunResult result;
  if (ended_) {
    result = ending_;
  } else {
    waitFor(pid_, result);
  }
  // Tells the destructor and signal that no child is left.
  pid_ = -1;
  result.out = output_;
  result.err = readFile(errPath_);
  return result;
}

}  // namespace kestrum::testing
