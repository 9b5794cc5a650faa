#include "tests/end_to_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kestrum::testing {

namespace {

int leaseFd = -1;
volatile std::sig_atomic_t leaseBroken = 0;
volatile std::sig_atomic_t leaseSlow = 0;

void giveUpLease(int) {
  leaseBroken = 1;
  if (leaseSlow == 0) ::fcntl(leaseFd, F_SETLEASE, F_UNLCK);
}

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path, bool reading, bool slow) {
  leaseSlow = slow ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = giveUpLease;
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGIO, &action, nullptr) != 0) {
    refusal_ = std::strerror(errno);
    return;
  }
  leaseBroken = 0;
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

RunOptions withFaults(const std::string& rules) {
  RunOptions options;
  options.environment = {{"LD_PRELOAD", KESTRUM_FAIL_CALLS}, {"KESTRUM_FAIL_CALLS", rules}};
  return options;
}

std::string whyNoFaults() {
  if (std::string(KESTRUM_FAIL_CALLS).empty()) return "faults are put into dynamic glibc builds without sanitizers";
  if (target().windows || !target().launcher.empty()) return "the preloaded library would go into the launcher";
  return "";
}

}  // namespace kestrum::testing
