// What the file objects do the same way on every system, written over the
// per-system calls of platform/system_calls.h.
#include <utility>

#include "platform/files.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

OutFile::OutFile(OutFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      regular_(other.regular_),
      otherNames_(other.otherNames_),
      written_(other.written_),
      id_(other.id_),
      key_(other.key_),
      failure_(other.failure_) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    regular_ = other.regular_;
    otherNames_ = other.otherNames_;
    written_ = other.written_;
    id_ = other.id_;
    key_ = other.key_;
    failure_ = other.failure_;
  }
  return *this;
}

OutFile::~OutFile() { close(); }

bool OutFile::cutTo(std::uint64_t size) {
  if (!isOpen()) return false;
  // As with a shell's >, a device or a FIFO is left as it is.
  if (!regular_) return true;
  if (!sys::setLength(handle_, size, failure_)) return false;
  written_ = size;
  return true;
}

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  if (sys::writeAll(handle_, data, size, failure_)) {
    written_ += size;
    return true;
  }
  // Part of the line may have reached the file (a full disk, a file size
  // limit): only whole lines stay. The run stops after this write.
  if (regular_) {
    Failure ignored;
    sys::setLength(handle_, written_, ignored);
  }
  return false;
}

bool OutFile::close() {
  if (!isOpen()) return true;
  return sys::closeHandle(std::exchange(handle_, kNoHandle), failure_);
}

InFile::InFile(InFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      size_(other.size_),
      delivered_(other.delivered_),
      ended_(other.ended_),
      id_(other.id_),
      failure_(other.failure_) {}

InFile& InFile::operator=(InFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    size_ = other.size_;
    delivered_ = other.delivered_;
    ended_ = other.ended_;
    id_ = other.id_;
    failure_ = other.failure_;
  }
  return *this;
}

std::size_t InFile::read(void* data, std::size_t size) {
  if (!isOpen()) return 0;
  auto* out = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = 0;
    if (!sys::readSome(handle_, out + got, size - got, n, failure_) || n == 0) {
      ended_ = true;
      break;
    }
    got += n;
    delivered_ += n;
    if (delivered_ >= size_) break;
  }
  return got;
}

InFile::~InFile() { close(); }

void InFile::close() {
  if (!isOpen()) return;
  Failure ignored;
  sys::closeHandle(std::exchange(handle_, kNoHandle), ignored);
}

}  // namespace kestrum::platform
