#include "adb/byte_source.h"

#include <cstring>

#include "platform/files.h"

namespace kestrum {

ByteSource::ByteSource(platform::InFile& file)
    : file_(&file), buffer_(new unsigned char[kBufferSize]), next_(buffer_.get()) {}

ByteSource::ByteSource(platform::InFile& file, const unsigned char* start, std::size_t size)
    : file_(&file), next_(start), available_(size), atEnd_(file.atEnd()) {}

ByteSource::ByteSource(const unsigned char* data, std::size_t size)
    : next_(data), available_(size), atEnd_(true) {}

void ByteSource::refill(std::size_t size) {
  if (atEnd_ || size > kBufferSize) return;
  // Keep the unconsumed tail, then fill the rest of the buffer behind it,
  // until it holds size bytes or the file ends. (Bytes read already
  // elsewhere come into a buffer of the source's own once it reads.)
  if (buffer_ == nullptr) buffer_.reset(new unsigned char[kBufferSize]);
  if (available_ > 0) std::memmove(buffer_.get(), next_, available_);
  next_ = buffer_.get();
  while (available_ < size && !atEnd_) {
    available_ += file_->read(buffer_.get() + available_, kBufferSize - available_);
    atEnd_ = file_->atEnd();
  }
}

bool ByteSource::failed() const { return file_ != nullptr && file_->failed(); }

platform::Failure ByteSource::failure() const { return failed() ? file_->failure() : platform::Failure{}; }

}  // namespace kestrum
