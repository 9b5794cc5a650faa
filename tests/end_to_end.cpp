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

void giveUpLease(int) {
  leaseBroken = 1;
  ::fcntl(leaseFd, F_SETLEASE, F_UNLCK);
}

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path, bool reading) {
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

}  // namespace kestrum::testing
