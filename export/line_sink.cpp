/*
 * Sends text to the string or file chosen at construction; writeLine joins text and line end
 * first, then relies on write for both.
 */
#include "export/line_sink.h"

#include "platform/platform.h"

namespace kestrum {

bool LineSink::write(std::string_view text) {
  if (memory_ != nullptr) {
    memory_->append(text);
    return true;
  }
  return file_->write(text.data(), text.size());
}

bool LineSink::writeLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + platform::kNewline.size());
  line.append(text).append(platform::kNewline);
  return write(line);
}

}  // namespace kestrum
