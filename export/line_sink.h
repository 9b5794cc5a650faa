// Destinations of whole table lines: a file handed each line in one write,
// or a string in memory (the conversion run in-process).
#ifndef KESTRUM_EXPORT_LINE_SINK_H
#define KESTRUM_EXPORT_LINE_SINK_H

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/platform.h"

namespace kestrum {

class LineSink {
 public:
  explicit LineSink(platform::OutFile& file) : file_(&file) {}
  explicit LineSink(std::string& memory) : memory_(&memory) {}

  // Hands text to its destination in one piece; false if it was not taken whole.
  [[nodiscard]] bool write(std::string_view text);
  // Text followed by the platform's line end, in one write.
  [[nodiscard]] bool writeLine(std::string_view text);
  // Why the last write failed (nothing fails in memory).
  platform::Failure failure() const { return file_ != nullptr ? file_->failure() : platform::Failure{}; }

 private:
  platform::OutFile* file_ = nullptr;
  std::string* memory_ = nullptr;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_LINE_SINK_H
