// POSIX implementation of the console's part that knows the system.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/posix/calls.h"
#include "support/ascii.h"

namespace kestrum::platform {

namespace {

// Whether the locale that the environment gives says UTF-8, as setlocale
// would find it: LC_ALL, else LC_CTYPE, else LANG.
bool localeIsUtf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale == nullptr) return false;
  std::string lower(locale);
  for (char& c : lower) c = kestrum::lowerAscii(c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  stream.handle = error ? STDERR_FILENO : STDOUT_FILENO;
  stream.console = posix::calls.isatty(static_cast<int>(stream.handle)) == 1;
  // Notes asked for in a log show its names as a terminal of the locale would.
  stream.utf8 = localeIsUtf8();
  return stream;
}

// A terminal is shown a name with its control bytes made visible.
void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  if (entry == nullptr) {
    writeBytes(stream, text);
    return;
  }
  writeBytes(stream, std::string(text).append(shownSafely(entry->name(), stream.utf8)));
}

void Console::writeNative(const Stream& stream, NativeStringView text) {
  if (stream.memory != nullptr) {
    stream.memory->append(text);
    return;
  }
  writeBytes(stream, text);
}

}  // namespace kestrum::platform
