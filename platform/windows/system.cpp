// Win32 implementation of the system's characters and words. Names and paths
// go to the system through the wide (W) calls as UTF-16, so every name that
// a disk can hold is listed and opened as itself; its text in the ANSI code
// page, made once where it is listed, is what the tables and a redirected
// console get.
#include "platform/windows/calls.h"
#include "platform/windows/text.h"

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

const wchar_t kSeparator = L'\\';

void* allocateBlock(std::size_t size) noexcept { return win::calls.malloc(size); }
void releaseBlock(void* block) noexcept { std::free(block); }

NativeString nativeText(std::string_view text) { return wideText(text); }

NativeString systemMessage(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) message = L"error " + std::to_wstring(code);
  return message;
}

}  // namespace kestrum::platform
