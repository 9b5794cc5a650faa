// The interface to the operating system: this header, with the system's
// characters and how a call failed, and beside it process.h (the process),
// handle.h (what owns a system handle), files.h (the files), listing.h
// (directories) and console.h (the console). Everything above platform/ is
// plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::platform {

// Paths, file names and arguments as the system holds them: bytes on POSIX,
// UTF-16 on Windows, whose wide calls reach every name a disk can hold.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// Line end of text output on this system (tables and console alike); a
// constant, so that copying it into each row costs a store.
#ifdef _WIN32
inline constexpr std::string_view kNewline = "\r\n";
#else
inline constexpr std::string_view kNewline = "\n";
#endif
// Directory separator appended to the directory argument and joined with file names.
extern const NativeChar kSeparator;

// Text of the system's single-byte character set in native characters.
NativeString nativeText(std::string_view text);

// Why a call of this interface failed: the system's own error code where it
// gave one, or one of the few cases that the system has no code for. Carried
// up to the entry, which tells a person; nothing asks the system twice.
struct Failure {
  enum class Kind : std::uint8_t {
    kNone,
    kSystem,     // code holds errno, or GetLastError() on Windows
    kHeld,       // another program holds the file for writing
    kNoReader,   // a FIFO that no program reads
    kSocket,     // a socket
    kNotAFile,   // not a regular file: a FIFO, a device
    kDirectory,  // a directory
  };
  Kind kind = Kind::kNone;
  int code = 0;

  static Failure system(int code) { return Failure{Kind::kSystem, code}; }
  static Failure of(Kind kind) { return Failure{kind, 0}; }
  bool failed() const { return kind != Kind::kNone; }
};

// A block of size bytes of the C library's, or null where memory ran out:
// never a throw, nothing of the C++ runtime (the threads that read ahead
// are given such blocks). Given back by releaseBlock.
[[nodiscard]] void* allocateBlock(std::size_t size) noexcept;
void releaseBlock(void* block) noexcept;

// The system's own text for the error code of a failure of kind kSystem
// (strerror, or FormatMessageW on Windows), in native characters.
NativeString systemMessage(int code);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
