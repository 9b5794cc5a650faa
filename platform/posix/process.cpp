// POSIX implementation of the process: start-up, stop requests, the command
// line and the working directory.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/posix/calls.h"
#include "platform/process.h"

namespace kestrum::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// Which of them catchStopRequests caught (the others the process started with ignored).
volatile std::sig_atomic_t caught[kStopSignalCount] = {};

// Each stop signal that is caught back at its default disposition.
void restoreDefaults() {
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (caught[i] == 0) continue;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(kStopSignals[i], &byDefault, nullptr);
  }
}

// The run's stop request, by the signal that asked. From the first on, every
// stop signal is back at its default: a second request ends the process at
// once, by its signal, whatever the run is waiting for (a full pipe, a lease,
// a slow disk), as build tools do. Only async-signal-safe calls here.
void noteStopRequest(int signal) {
  int none = 0;
  const bool first = stop_flag::requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  restoreDefaults();
  // Two signals at once: the later one ends the process, once this returns.
  if (!first) ::raise(signal);
}

// The stop signals as a set.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}
}  // namespace

bool startUp() {
  // A standard descriptor that was closed when the process started would be
  // the first one a table gets, and the console would then write into that
  // table. Each closed one is opened on /dev/null first.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (posix::calls.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so this lands on fd itself.
    const int null = posix::calls.open("/dev/null", O_RDWR, 0);
    if (null != fd) {
      if (null >= 0) posix::calls.close(null);
      return false;
    }
  }
  // No signal ends a run on its own account. A closed console (output piped
  // into head, say) makes its writes fail with EPIPE, which the console
  // ignores; a file size limit (ulimit -f) makes a table's write fail with
  // EFBIG, which the run reports as a write failure, whole lines kept.
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

std::atomic<int> stop_flag::requested{0};

void catchStopRequests() {
  // Each handler blocks the other stop signals while it runs, so that two
  // requests at once are told apart.
  const sigset_t others = stopSignals();
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    struct sigaction now {};
    // A signal the process started with ignored (nohup, a background job of
    // a script) stays ignored, as the one who started it asked.
    if (::sigaction(kStopSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = noteStopRequest;
    // A blocking write to a pipe or FIFO goes on where the signal found it.
    action.sa_flags = SA_RESTART;
    action.sa_mask = others;
    caught[i] = 1;
    if (::sigaction(kStopSignals[i], &action, nullptr) != 0) caught[i] = 0;
  }
}

bool settleStopRequests() {
  static int answer = -1;  // the run's own thread only
  if (answer >= 0) return answer == 1;
  const sigset_t stops = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  answer = stopRequested() ? 1 : 0;
  // A request came: a second one ends the process at once, as before.
  if (answer == 1) ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  return answer == 1;
}

void endAsRequested() {
  const int signal = stop_flag::requested.load();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached unless the signal's default does not end a process.
  ::_exit(128 + signal);
}

std::vector<NativeString> commandLine(int argc, char** argv) {
  return std::vector<NativeString>(argv, argv + argc);
}

NativeString workingDirectory() {
  // The usual path fits a buffer of the system's path limit (whose size the
  // compiler knows, so a fortified build checks the call); a longer one
  // grows a string until it fits.
  char usual[4096];
  if (::getcwd(usual, sizeof usual) != nullptr) return NativeString(usual);
  if (errno != ERANGE) return NativeString();
  std::string path(2 * sizeof usual, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return NativeString();
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace kestrum::platform
