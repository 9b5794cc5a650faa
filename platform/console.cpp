// The console's part that is the same on every system.
#include <string>

#include "platform/platform.h"

namespace kestrum::platform {

Console::Console() : out_(standardStream(false)), err_(standardStream(true)) {}

Console::Console(std::string& out, std::string& err) {
  out_.memory = &out;
  err_.memory = &err;
}

void Console::print(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  if (stream.memory != nullptr) {
    stream.memory->append(text);
    if (entry != nullptr) stream.memory->append(entry->text);
    return;
  }
  if (stream.handle != -1) writeStream(stream, text, entry);
}

void Console::printWithName(std::string_view text, const DirectoryEntry& entry) { print(out_, text, &entry); }

void Console::printLine(std::string_view text) { print(out_, std::string(text).append(kNewline), nullptr); }

void Console::printError(std::string_view message) {
  print(err_, std::string(message).append(kNewline), nullptr);
}

}  // namespace kestrum::platform
