// What the file objects do the same way on every system, written over the
// per-system calls of platform/system_calls.h.
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

bool OwnedHandle::close(Failure& failure) {
  if (!isOpen()) return true;
  return sys::closeHandle(std::exchange(value_, kNone), failure);
}

void OwnedHandle::reset() {
  Failure ignored;
  static_cast<void>(close(ignored));
}

bool OutFile::cutTo(std::uint64_t size) {
  if (!isOpen()) return false;
  // As with a shell's >, a device or a FIFO is left as it is.
  if (!regular_) return true;
  if (!sys::setLength(handle_.get(), size, failure_)) return false;
  written_ = size;
  return true;
}

bool OutFile::write(const char* data, std::size_t size) {
  if (!isOpen()) return false;
  if (sys::writeAll(handle_.get(), data, size, failure_)) {
    written_ += size;
    return true;
  }
  // Part of the line may have reached the file (a full disk, a file size
  // limit): only whole lines stay. The run stops after this write, which is
  // the failure it reports, whether or not the cut succeeds.
  if (regular_) {
    Failure ignored;
    static_cast<void>(sys::setLength(handle_.get(), written_, ignored));
  }
  return false;
}

bool OutFile::close() { return handle_.close(failure_); }

std::size_t InFile::read(void* data, std::size_t size) {
  if (!isOpen()) return 0;
  auto* out = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = 0;
    if (!sys::readSome(handle_.get(), out + got, size - got, n, failure_) || n == 0) {
      ended_ = true;
      break;
    }
    got += n;
  }
  return got;
}

}  // namespace kestrum::platform
