// What the POSIX sources make of what a call returned: the call made again
// after a signal, a failure from errno, a file's identity and its key in a
// listing. Only platform/posix/*.cpp include it.
#ifndef KESTRUM_PLATFORM_POSIX_RESULTS_H
#define KESTRUM_PLATFORM_POSIX_RESULTS_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/files.h"
#include "platform/platform.h"

namespace kestrum::platform::posix {

// call() once more for as long as it fails for a signal (EINTR); what it
// returned otherwise.
template <typename Call>
auto retrying(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Why a call failed, from its errno. Memory that ran out is no reason of the
// file's: it ends the run as every other lack of memory does.
inline Failure failureOf(int code) {
  if (code == ENOMEM) throw std::bad_alloc();
  return Failure::system(code);
}

inline FileId idOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

inline ListingKey keyOf(std::uint64_t inode) { return ListingKey{inode, 0, true}; }

}  // namespace kestrum::platform::posix

#endif  // KESTRUM_PLATFORM_POSIX_RESULTS_H
