#include "adb/byte_source.h"

#include <cstring>

#include "platform/platform.h"

namespace kestrum {

ByteSource::ByteSource(platform::InFile& file)
    : file_(&file), buffer_(new unsigned char[kBufferSize]), next_(buffer_.get()) {}

ByteSource::ByteSource(const unsigned char* data, std::size_t size)
    : next_(data), available_(size), atEnd_(true) {}

const unsigned char* ByteSource::take(std::size_t size) {
  if (available_ < size && !atEnd_ && size <= kBufferSize) {
    // Keep the unconsumed tail, then fill the rest of the buffer behind it.
    std::memmove(buffer_.get(), next_, available_);
    next_ = buffer_.get();
    const std::size_t wanted = kBufferSize - available_;
    const std::size_t got = file_->read(buffer_.get() + available_, wanted);
    available_ += got;
    atEnd_ = got < wanted;
  }
  if (available_ < size) return nullptr;
  const unsigned char* bytes = next_;
  next_ += size;
  available_ -= size;
  return bytes;
}

bool ByteSource::failed() const { return file_ != nullptr && file_->failed(); }

platform::Failure ByteSource::failure() const { return failed() ? file_->failure() : platform::Failure{}; }

}  // namespace kestrum
