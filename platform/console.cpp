// The console's part that is the same on every system.
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kestrum::platform {

namespace {

// Short lines are put together on the stack: printing allocates nothing, so a
// message still reaches the console when memory has run out.
constexpr std::size_t kShortLine = 256;

}  // namespace

Console::Console() : out_(standardStream(false)), err_(standardStream(true)) {}

Console::Console(std::string& out, std::string& err, bool interactive) {
  out_.memory = &out;
  err_.memory = &err;
  out_.console = err_.console = interactive;
}

Console::~Console() { flushDeferred(); }

void Console::print(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  // Every stream but an interactive console gets the entry's text, in the
  // same write as the text before it.
  if (entry != nullptr && (!stream.console || stream.memory != nullptr)) {
    std::string line;
    line.reserve(text.size() + entry->text().size());
    line.append(text).append(entry->text());
    print(stream, line, nullptr);
    return;
  }
  if (stream.memory != nullptr) {
    stream.memory->append(text);
    return;
  }
  if (stream.handle != -1) writeStream(stream, text, entry);
}

void Console::printWithName(std::string_view text, const DirectoryEntry& entry) {
  print(out_, text, &entry);
  outLineOpen_ = true;
}

void Console::printLine(std::string_view text) {
  printEnded(out_, text);
  outLineOpen_ = false;
  flushDeferred();
}

void Console::printError(std::string_view message) {
  if (outLineOpen_ && out_.console && err_.console) {
    deferred_.append(nativeText(message)).append(nativeText(kNewline));
    return;
  }
  printEnded(err_, message);
}

void Console::printNote(NativeStringView text) {
  if (!err_.console) return;
  NativeString line(text);
  line.append(nativeText(kNewline));
  if (outLineOpen_ && out_.console) {
    deferred_.append(line);
    return;
  }
  if (err_.memory != nullptr || err_.handle != -1) writeNative(err_, line);
}

void Console::flushDeferred() {
  if (deferred_.empty()) return;
  const NativeString text = std::move(deferred_);
  deferred_.clear();
  if (err_.memory != nullptr || err_.handle != -1) writeNative(err_, text);
}

void Console::printEnded(const Stream& stream, std::string_view text) {
  if (text.size() + kNewline.size() > kShortLine) {
    print(stream, std::string(text).append(kNewline), nullptr);
    return;
  }
  char line[kShortLine];
  std::memcpy(line, text.data(), text.size());
  std::memcpy(line + text.size(), kNewline.data(), kNewline.size());
  print(stream, std::string_view(line, text.size() + kNewline.size()), nullptr);
}

}  // namespace kestrum::platform
