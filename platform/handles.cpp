// Ownership moves of the file objects; the same on every system.
#include "platform/platform.h"

#include <utility>

namespace kestrum::platform {

// The source is left with kNoHandle, so one object at a time owns the handle and two destructors
// never release the same one.
OutFile::OutFile(OutFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      regular_(std::exchange(other.regular_, false)),
      written_(std::exchange(other.written_, 0)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  // Moved onto itself, the object would otherwise close the handle it is to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    regular_ = std::exchange(other.regular_, false);
    // Goes with the handle, as a failed write cuts the file back to this length.
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

OutFile::~OutFile() { close(); }

InFile::InFile(InFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), failed_(std::exchange(other.failed_, false)) {}

InFile& InFile::operator=(InFile&& other) noexcept {
  if (this != &other) {
    // Must come before handle_ is overwritten, or the old handle would leak.
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

InFile::~InFile() { close(); }

}  // namespace kestrum::platform
