// What owns a system handle: a file descriptor on POSIX, a HANDLE on Windows,
// both held as an integer.
#ifndef KESTRUM_PLATFORM_HANDLE_H
#define KESTRUM_PLATFORM_HANDLE_H

#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace kestrum::platform {

// One system handle, or none, owned by one object at a time: moved, never
// copied, and released when it goes. Every owner of a handle (a table, an
// input, a directory, a file of bytes kept aside) holds one of these, so
// that moving an owner is written once, here.
class OwnedHandle {
 public:
  static constexpr std::intptr_t kNone = -1;

  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t value) : value_(value) {}
  OwnedHandle(OwnedHandle&& other) noexcept : value_(std::exchange(other.value_, kNone)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, kNone);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  std::intptr_t get() const { return value_; }
  bool isOpen() const { return value_ != kNone; }
  // Releases the handle; false, with failure telling why, if the system
  // reported an error as it did (a file server's last write, say).
  [[nodiscard]] bool close(Failure& failure);
  // Releases the handle whatever the system says of it: for what nothing is
  // lost in (an input, a copy aside), or what is already given up.
  void reset();

 private:
  std::intptr_t value_ = kNone;
};

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_HANDLE_H
