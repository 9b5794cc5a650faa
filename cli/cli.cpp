#include "cli/cli.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "cli/messages.h"
#include "cli/notes.h"
#include "export/unpack.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace kestrum {

namespace {

using platform::NativeString;

// Writes the usage text to the console, a write per line; returns 0.
int printUsage(platform::Console& console) {
  for (const std::string_view line : kUsageLines) console.printLine(line);
  return kSuccess;
}

// The p command: accepted, and does nothing; returns 0.
int runPack() { return kSuccess; }

// What a run of the u command tells, in the words that users and their
// scripts know (cli/messages.h): the progress line of each file on standard
// output, the message of a stop on the error stream, and for a person at an
// interactive console the notes (cli/notes.h).
class ConsoleReport final : public UnpackReport {
 public:
  ConsoleReport(platform::Console& console, const NativeString& directory)
      : console_(console), directory_(directory) {}

  void fileStarted(const platform::DirectoryEntry& file) override {
    console_.printWithName(kProcessingFile, file);
    current_ = &file;
  }
  void fileDone(const FileProgress& progress) override {
    console_.printLine(kFileDone);
    // The first few files too short for a header, for the note that names them.
    if (progress.tooShort && console_.showsNotes() && tooShort_.size() < kShortNamed) {
      tooShort_.push_back(current_->name());
    }
  }
  void fileAbandoned() override { console_.printLine(kFileFailed); }

  // The notes that close a run: which files were too short for a header.
  void closingNotes(const UnpackOutcome& outcome) {
    if (closed_ || !console_.showsNotes()) return;
    closed_ = true;
    if (outcome.run.filesTooShort > 0) console_.printNote(tooShortNote(outcome.run.filesTooShort, tooShort_));
  }

  void stopped(const UnpackOutcome& outcome, const platform::DirectoryEntry* file) override {
    const std::string_view message = messageOf(outcome);
    if (!message.empty()) console_.printError(message);
    // What only a person at a console reads is not even built for anyone else.
    if (console_.showsNotes()) {
      for (const NativeString& note : stopNotes(outcome, file, directory_)) console_.printNote(note);
      closingNotes(outcome);
    }
    // Interrupted, a file or pipe gets no more bytes; a person sees the line end.
    if (outcome.why.stop == Stop::kInterrupted) {
      console_.breakOpenLine();
    } else if (outcome.fileLineOpen) {
      console_.printLine(kFileFailed);
    }
  }

 private:
  static constexpr std::size_t kShortNamed = 3;
  platform::Console& console_;
  const NativeString& directory_;
  const platform::DirectoryEntry* current_ = nullptr;
  std::vector<NativeString> tooShort_;
  bool closed_ = false;
};

// The u command for adbPath: converts, reports, and returns the status.
int runUnpack(const NativeString& adbPath, platform::Console& console) {
  ConsoleReport report(console, adbPath);
  const UnpackOutcome outcome = unpackDirectory(adbPath, report);
  // From here on the words and the status agree: a request that came after
  // the last line (while the tables were closed) is told, one that comes
  // later is not taken.
  const bool interrupted = platform::settleStopRequests();
  if (!outcome.why.completed()) return statusOf(outcome);
  if (console.showsNotes()) {
    console.printNote(completionNote(outcome, interrupted, platform::workingDirectory(), adbPath));
    report.closingNotes(outcome);
  }
  return interrupted ? kInterrupted : kSuccess;
}

}  // namespace

platform::NativeString formAdbPath(platform::NativeStringView argument) {
  platform::NativeString path(argument);
  if (path.empty() || path.back() != platform::kSeparator) path.push_back(platform::kSeparator);
  return path;
}

int reportUncaught(platform::Console& console) {
  // A person sees the message on a line of its own, after the file's.
  try {
    console.breakOpenLine();
  } catch (...) {
  }
  try {
    throw;
  } catch (const std::bad_alloc&) {
    console.printError(kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    try {
      console.printError(std::string("Fatal Error: ") + e.what());
    } catch (...) {
      console.printError(kUnexpectedFailureMessage);
    }
  } catch (...) {
    console.printError(kUnexpectedFailureMessage);
  }
  return kInternalError;
}

void endOnTerminate() {
  platform::Console console;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (...) {
      reportUncaught(console);
    }
  } else {
    // The usual way here: memory ran out where even the exception that says
    // so could not be made. A small block that cannot be had tells it.
    void* probe = std::malloc(64);
    console.printError(probe == nullptr ? kOutOfMemoryMessage : kUnexpectedFailureMessage);
    std::free(probe);
  }
  // Every table line was handed to the system whole; nothing is left to flush.
  std::_Exit(kInternalError);
}

int runKestrum(bool startedUp, const std::vector<platform::NativeString>& args, platform::Console& console) {
  if (!startedUp) {
    console.printError(kStartUpFailedMessage);
    return kStartUpFailed;
  }
  // The notes for a person: at a console only, unless asked for always (a
  // log of an unattended run) or never.
  const std::string notes = platform::environmentValue("KESTRUM_NOTES");
  if (notes == "always") {
    console.setNotes(platform::Console::Notes::kAlways);
  } else if (notes == "never") {
    console.setNotes(platform::Console::Notes::kNever);
  } else if (!notes.empty() && console.showsNotes()) {
    console.printNote(unknownNotesNote(notes));
  }
  // One argument, --version, says which Kestrum this is.
  if (args.size() == 2 && args[1] == platform::nativeText("--version")) {
    console.printLine(kVersionLine);
    return kSuccess;
  }
  if (args.size() != 3) return printUsage(console);
  const platform::NativeString adbPath = formAdbPath(args[2]);
  switch (args[1].empty() ? '\0' : args[1][0]) {
    case 'u':
    case 'U':
      return runUnpack(adbPath, console);
    case 'p':
    case 'P':
      return runPack();
    default:
      return printUsage(console);
  }
}

}  // namespace kestrum
