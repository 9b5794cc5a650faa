// A viewer, as far as the tables are concerned: maps a file into memory (as
// hex editors and some viewers do), says "mapped" on standard output, and
// keeps the mapping until its standard input ends. Built for Windows only;
// the end-to-end tests run it beside Kestrum.exe.
//
// Usage: map_and_wait FILE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count != 2) return 2;
  const HANDLE file = ::CreateFileW(args[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return 4;
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return 5;
  DWORD n = 0;
  const char said[] = "mapped\n";
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), said, sizeof said - 1, &n, nullptr);
  char buffer[64];
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  ::UnmapViewOfFile(view);
  ::CloseHandle(mapping);
  ::CloseHandle(file);
  return 0;
}
