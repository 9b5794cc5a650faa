// Where the bytes of one .adb file come from: an open file, read front to back
// through a fixed buffer, or a block of memory. The decoding and the table
// rows are the same for both.
#ifndef KESTRUM_ADB_BYTE_SOURCE_H
#define KESTRUM_ADB_BYTE_SOURCE_H

#include <cstddef>
#include <memory>

#include "platform/files.h"

namespace kestrum {

class ByteSource {
 public:
  // Bytes read from file, which must stay open while the source is used.
  explicit ByteSource(platform::InFile& file);
  // The same, the first size of them read already into start, which must
  // outlive the source (the file is read on behind them).
  ByteSource(platform::InFile& file, const unsigned char* start, std::size_t size);
  // Bytes of the block [data, data + size), which must outlive the source.
  ByteSource(const unsigned char* data, std::size_t size);

  // The next size bytes (at most kBufferSize), contiguous, valid until the
  // next call; nullptr when fewer than size bytes are left.
  [[nodiscard]] const unsigned char* take(std::size_t size) {
    if (available_ < size) refill(size);
    if (available_ < size) return nullptr;
    const unsigned char* bytes = next_;
    next_ += size;
    available_ -= size;
    return bytes;
  }

  // The next size bytes (at most kBufferSize) without taking them, valid
  // until the next call; nullptr when fewer than size bytes are left.
  [[nodiscard]] const unsigned char* peek(std::size_t size) {
    if (available_ < size) refill(size);
    return available_ < size ? nullptr : next_;
  }

  // True when the file could not be read to its end: a short take was then
  // a read error, not the end of the file.
  bool failed() const;
  // Why the file could not be read.
  platform::Failure failure() const;

  static constexpr std::size_t kBufferSize = 64 * 1024;

 private:
  // Reads on behind what is left until size bytes are there, unless the
  // file has nothing more.
  void refill(std::size_t size);

  platform::InFile* file_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;  // file sources only, once they read
  const unsigned char* next_ = nullptr;      // first unconsumed byte
  std::size_t available_ = 0;                // bytes from next_ on
  bool atEnd_ = false;                       // the file has nothing more
};

// A file opened for its conversion, before its turn or at it: open, or
// file.failure() says why it could not be opened. A file that was read
// whole (to a read that said it ended) comes with its bytes, which are
// converted as they were, whatever happens to the file since; one read in
// part comes with its first bytes, and is read on behind them; any other is
// read from its start.
template <typename File>
struct OpenedFile {
  File file;
  const unsigned char* bytes = nullptr;  // its first bytes, or null; valid until the next file is taken
  std::size_t size = 0;
  bool whole = false;  // bytes are all the file held: a read after them said it ended
};
using OpenedAhead = OpenedFile<platform::InFile>;

}  // namespace kestrum

#endif  // KESTRUM_ADB_BYTE_SOURCE_H
