// Runs the real Kestrum executable, natively or through a launcher such as
// wine64, and captures what it printed and its exit status.
#ifndef KESTRUM_TESTS_PROCESS_RUNNER_H
#define KESTRUM_TESTS_PROCESS_RUNNER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum::testing {

// The executable under test, set from the test program's command line.
struct Target {
  std::string exe;
  std::string launcher;  // empty: run exe directly
  bool windows = false;  // a Windows build: Windows paths and CR LF line ends
  std::string mapper;    // Windows: a program that keeps a file mapped (map_and_wait)
};
Target& target();

// hostPath as the executable must be given it (Z:\... for a Windows build).
std::string targetPath(const std::string& hostPath);
// LF-terminated text with the target's line ends.
std::string targetText(std::string_view text);

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunOptions {
  std::string cwd;                   // working directory of the run
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes; -1 for none
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes; -1 for none
  long long openFileLimit = -1;      // RLIMIT_NOFILE, descriptors; -1 for none
  std::vector<std::pair<std::string, std::string>> environment;  // set in the target's environment
  bool closedStdout = false;         // stdout is a pipe nobody reads
  int closedDescriptor = -1;         // 0, 1 or 2: closed when the target starts
  bool terminal = false;             // stdout and stderr on a pseudo-terminal, whose
                                     // screen output lands in out
  std::string outFile;               // when set: stdout into this file (emptied first, as
  std::string errFile;               // a shell's > does), and stderr; relative to cwd
  bool inputPipe = false;            // BackgroundRun: stdin a pipe the test holds
                                     // (closeInput ends it); else /dev/null
  std::vector<int> ignoredSignals;   // ignored when the target starts, as nohup and
                                     // a script's background jobs start programs
  bool unprivileged = false;         // run as the user nobody when the test runs as root
  std::string exe;                   // runTarget: this copy of the target's program instead
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended it; 0 if it exited
  std::string out;
  std::string err;
  double seconds = 0;      // from start to end
  double userSeconds = 0;  // the program's user time
  long peakKiB = 0;        // its peak resident memory
};

// Runs the target with args (the program name is added) and waits for it.
// It starts as a shell starts a program: every signal at its default
// disposition and none blocked, so that it meets SIGPIPE and SIGXFSZ as it
// does for users.
RunResult runTarget(const std::vector<std::string>& args, const RunOptions& options);
// Runs command (a program and its arguments) as it is and waits for it.
RunResult runCommand(const std::vector<std::string>& command, const RunOptions& options);
// Runs a program of this build (a helper such as make_examples) with args,
// through the emulator that runs this build's programs when there is one.
RunResult runBuilt(const std::string& program, const std::vector<std::string>& args);
// The emulator of a cross build (qemu-user, say); empty when programs run as they are.
std::string emulator();
// True if a signal that the program under test catches may change a number
// it is computing meanwhile: qemu-i386 (Debian 12's qemu 7.2) does not give
// the floating-point registers back intact after a signal handler, as a
// kernel always does, so a row being made when a signal lands may come out
// wrong there.
bool signalsMayChangeNumbers();

// A run of the target whose standard output is a pipe of the smallest size
// that is read only when asked: the run cannot get past a console write that
// does not fit until the test reads on. Killed if it is still running when
// the object goes.
class BackgroundRun {
 public:
  // The target with args, or (Program::kAsGiven) args as a whole command.
  enum class Program { kTarget, kAsGiven };
  BackgroundRun(const std::vector<std::string>& args, const RunOptions& options, Program program = Program::kTarget);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Reads standard output until it holds text; false if the output ended first.
  bool awaitOutput(std::string_view text);
  // Waits up to seconds for the run to end, reading nothing more of its
  // standard output (a run blocked on it stays blocked); true if it ended,
  // and then finish() reads the rest and gives its result at once.
  bool endsWithin(double seconds);
  // Reads the rest of standard output and waits for the run to end.
  RunResult finish();
  // Sends the run a signal, as a terminal, a job runner or kill does.
  void signal(int number);
  // Ends its standard input (RunOptions::inputPipe).
  void closeInput();

 private:
  int pid_ = -1;
  bool ended_ = false;  // waited for by endsWithin
  RunResult ending_;
  int in_ = -1;
  int out_ = -1;
  std::string errPath_;
  std::string output_;
  TempDir capture_;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_PROCESS_RUNNER_H
