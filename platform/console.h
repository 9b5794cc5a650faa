// The console: the process's standard output and error stream, and how a
// name is shown on an interactive one.
#ifndef KESTRUM_PLATFORM_CONSOLE_H
#define KESTRUM_PLATFORM_CONSOLE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum::platform {

// The process's standard output and error stream, which the program reports
// to. Whether each is an interactive console is found once, when the Console
// is made; callers print text and never learn how it is shown. Write
// failures are ignored: a closed console must not stop a conversion.
//
// On an interactive console, lines never run into each other: what goes to
// the error stream while a line of standard output is still open (when both
// are the one console) is shown once that line is ended.
class Console {
 public:
  // The process's own standard output and error stream.
  Console();
  // Both streams into memory instead: the program run in-process, as if both
  // were (interactive) or were not an interactive console.
  Console(std::string& out, std::string& err, bool interactive = false);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Text and then the entry's name on standard output, with no line end yet,
  // in one write: on an interactive console that shows every name (Windows)
  // the name itself, everywhere else the entry's text. An interactive
  // console gets the name as shownSafely makes it; any other stream its bytes.
  void printWithName(std::string_view text, const DirectoryEntry& entry);
  // Text and the line end on standard output, in one write.
  void printLine(std::string_view text);
  // A message and the line end on the error stream, in one write.
  void printError(std::string_view message);
  // A line for a person: on the error stream when that is an interactive
  // console, and nowhere else, so scripts and logs never see it, unless
  // notes are asked for always (a log of an unattended run) or never. It is
  // shown as shownSafely makes it, names and all, and never in the middle of
  // a line of standard output.
  void printNote(NativeStringView text);
  enum class Notes : std::uint8_t { kAtAConsole, kAlways, kNever };
  void setNotes(Notes notes) { notes_ = notes; }
  // True if printNote shows anything: a caller builds no note otherwise.
  bool showsNotes() const {
    return notes_ == Notes::kAlways || (notes_ == Notes::kAtAConsole && err_.console);
  }
  // Ends an open line of standard output where a person sees it (an
  // interactive console) and adds nothing to it anywhere else: a run that
  // was interrupted leaves a file or pipe as the interruption found it.
  void breakOpenLine();

 private:
  struct Stream {
    std::intptr_t handle = -1;  // -1: the process has no such stream
    bool console = false;       // an interactive console (on Windows written as UTF-16 text)
    bool utf8 = false;          // a terminal that reads UTF-8 (POSIX)
    std::string* memory = nullptr;
  };
  // The system's part: its standard streams, and one write to one of them;
  // entry is given only for an interactive console.
  static Stream standardStream(bool error);
  static void writeStream(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  // Bytes as they are to a stream's handle; what it refuses is dropped (see above).
  static void writeBytes(const Stream& stream, std::string_view bytes);
  static void writeNative(const Stream& stream, NativeStringView text);
  static void print(const Stream& stream, std::string_view text, const DirectoryEntry* entry);
  static void printEnded(const Stream& stream, std::string_view text);
  // Shows what waited for the open line of standard output to end.
  void flushDeferred();

  Stream out_;
  Stream err_;
  Notes notes_ = Notes::kAtAConsole;
  bool outLineOpen_ = false;
  NativeString deferred_;
};

// text as an interactive console may show it without being driven by it:
// each control character (C0, DEL, and C1: bytes 0x80 to 0x9F, or on a
// terminal that reads UTF-8 and in UTF-16 the code points U+0080 to U+009F)
// becomes a visible escape, \r, \n, \t, \x1b or \u009b; the rest is kept.
std::string shownSafely(std::string_view text, bool utf8);
std::wstring shownSafely(std::wstring_view text, bool utf8);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_CONSOLE_H
