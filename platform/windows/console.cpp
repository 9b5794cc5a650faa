// Win32 implementation of the console's part that knows the system: an
// interactive console is written UTF-16, any other stream bytes.
#include "platform/windows/calls.h"
#include "platform/windows/results.h"
#include "platform/windows/text.h"

#include <string>

#include "platform/console.h"

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

namespace {

// An interactive console takes UTF-16 and shows every name as Windows does;
// bytes written to it would be read in its OEM code page instead.
bool writeConsole(HANDLE h, std::wstring_view text) {
  const wchar_t* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const DWORD chunk = size > 0x4000u ? 0x4000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!win::calls.WriteConsoleW(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

Console::Stream Console::standardStream(bool error) {
  Stream stream;
  const HANDLE h = win::calls.GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return stream;
  DWORD mode = 0;
  stream.handle = fromHandle(h);
  stream.console = win::calls.GetConsoleMode(h, &mode) != 0;
  return stream;
}


void Console::writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry) {
  const HANDLE h = toHandle(stream.handle);
  if (stream.console) {
    // A short line is made wide on the stack, so that a message still
    // reaches the console when memory has run out.
    constexpr std::size_t kShort = 512;
    if (entry == nullptr && text.size() <= kShort) {
      wchar_t wide[kShort];
      const int length = text.empty() ? 0
                                      : ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                              wide, static_cast<int>(kShort));
      writeConsole(h, std::wstring_view(wide, length > 0 ? static_cast<std::size_t>(length) : 0));
      return;
    }
    std::wstring wide = wideText(text);
    if (entry != nullptr) wide += shownSafely(entry->name(), false);
    writeConsole(h, wide);
    return;
  }
  writeBytes(stream, text);
}

void Console::writeNative(const Stream& stream, NativeStringView text) {
  if (stream.memory != nullptr) {
    stream.memory->append(ansiText(text));
    return;
  }
  if (stream.console) {
    writeConsole(toHandle(stream.handle), text);
    return;
  }
  writeBytes(stream, ansiText(text));
}

}  // namespace kestrum::platform
