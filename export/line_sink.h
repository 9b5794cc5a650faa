// Destinations of whole lines: a file handed each line in one write, or a
// string in memory (tests and fuzzing).
#ifndef KESTRUM_EXPORT_LINE_SINK_H
#define KESTRUM_EXPORT_LINE_SINK_H

#include <string>
#include <string_view>

namespace kestrum {

namespace platform {
class OutFile;
struct DirectoryEntry;
}

class LineSink {
 public:
  explicit LineSink(platform::OutFile& file) : file_(&file) {}
  explicit LineSink(std::string& memory) : memory_(&memory) {}

  // Hands text to its destination in one piece; false if it was not taken whole.
  bool write(std::string_view text);
  // Text followed by the platform's line end, in one write.
  bool writeLine(std::string_view text);
  // Text followed by a file's name, in one write; see OutFile::writeWithName.
  bool writeWithName(std::string_view text, const platform::DirectoryEntry& entry);

 private:
  platform::OutFile* file_ = nullptr;
  std::string* memory_ = nullptr;
};

// Standard output and the error stream. Their write failures are never an
// error of the run: a closed console must not stop a conversion.
struct Console {
  LineSink out;
  LineSink err;

  void print(std::string_view text) { out.write(text); }
  void printWithName(std::string_view text, const platform::DirectoryEntry& entry) {
    out.writeWithName(text, entry);
  }
  void printLine(std::string_view text) { out.writeLine(text); }
  void printError(std::string_view message) { err.writeLine(message); }
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_LINE_SINK_H
