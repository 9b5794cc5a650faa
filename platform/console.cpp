// The console's part that is the same on every system.
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/console.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

namespace {

// Short lines are put together on the stack, so that a message still reaches
// the console when memory has run out.
constexpr std::size_t kShortLine = 256;

template <typename Char>
void appendEscape(std::basic_string<Char>& out, unsigned code) {
  constexpr char kHex[] = "0123456789abcdef";
  const char* named = code == '\r' ? "\\r" : code == '\n' ? "\\n" : code == '\t' ? "\\t" : nullptr;
  if (named != nullptr) {
    out.push_back(static_cast<Char>(named[0]));
    out.push_back(static_cast<Char>(named[1]));
    return;
  }
  const bool wide = code > 0xFF;  // a code point, not a byte
  const unsigned value = code & 0xFF;
  out.push_back(static_cast<Char>('\\'));
  if (wide) {
    for (const char c : {'u', '0', '0'}) out.push_back(static_cast<Char>(c));
  } else {
    out.push_back(static_cast<Char>('x'));
  }
  out.push_back(static_cast<Char>(kHex[value >> 4]));
  out.push_back(static_cast<Char>(kHex[value & 0xF]));
}

// Bytes, or (wide) UTF-16 code units.
template <typename Char>
std::basic_string<Char> escapeControls(std::basic_string_view<Char> text, bool utf8) {
  constexpr bool kWide = sizeof(Char) > 1;
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(text[i]));
    if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
    } else if (kWide && c >= 0x80 && c <= 0x9F) {
      appendEscape(out, 0x100 | c);
    } else if (!kWide && utf8 && c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F as UTF-8.
      appendEscape(out, 0x100 | static_cast<unsigned char>(text[++i]));
    } else if (!kWide && !utf8 && c >= 0x80 && c <= 0x9F) {
      appendEscape(out, c);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string shownSafely(std::string_view text, bool utf8) { return escapeControls(text, utf8); }
std::wstring shownSafely(std::wstring_view text, bool utf8) { return escapeControls(text, utf8); }

Console::Console() : out_(standardStream(false)), err_(standardStream(true)) {}

void Console::writeBytes(const Stream& stream, std::string_view bytes) {
  Failure ignored;
  static_cast<void>(sys::writeAll(stream.handle, bytes.data(), bytes.size(), ignored));
}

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
    line.append(text);
    // The name itself, not a copy of it, where nothing needs escaping.
    if (stream.console) {
      line.append(shownSafely(entry->text(), stream.utf8));
    } else {
      line.append(entry->text());
    }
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
  if (!showsNotes()) return;
  NativeString line = shownSafely(text, err_.utf8);
  line.append(nativeText(kNewline));
  // Asked for always, a note waits for the open line too, which a log that
  // takes both streams would otherwise cut.
  if (outLineOpen_ && (out_.console || notes_ == Notes::kAlways)) {
    deferred_.append(line);
    return;
  }
  if (err_.memory != nullptr || err_.handle != -1) writeNative(err_, line);
}

void Console::breakOpenLine() {
  if (outLineOpen_ && out_.console) printEnded(out_, "");
  outLineOpen_ = false;
  flushDeferred();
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
