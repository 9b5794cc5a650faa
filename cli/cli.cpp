#include "cli/cli.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "export/unpack.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace kestrum {

namespace {

// The usage text as users and their scripts know it, spelling included.
const std::string_view kUsageLines[] = {
    "Animation database utilies v0.4",
    "Usage: Kestrum.exe <command> <adb path>",
    "Commands are:",
    "u - unpack animation from .adb files to adb.txt",
    "p - pack animation from adb.txt to .adb",
    "",
    "Supported eror codes:",
    "0 - Success, 1 - MFC initialization failed,2 - Error unpacking adb",
    "3 - Can't create output, 4 - Cant open input, 5 - Can't open adb, 6 - Error int test.txt",
    "",
    "Kestrum converts .adb animation databases into CSV tables.",
    "Free software under the MIT License; see README.md.",
    "",
};

// The messages that scripts know, one per kind of failure.
const std::string_view kStartUpFailedMessage = "Fatal Error: MFC initialization failed";
const std::string_view kCantCreateOutputMessage = "Can't create output";
const std::string_view kCantWriteOutputMessage = "Can't write output";
const std::string_view kCantOpenForReadMessage = "Can't open file for read";
const std::string_view kCantOpenInputMessage = "Can't open input";
const std::string_view kOutOfMemoryMessage = "Fatal Error: out of memory";
const std::string_view kUnexpectedFailureMessage = "Fatal Error: unexpected failure";

// The progress line of each file: its start, then how it ended.
const std::string_view kProcessingFile = "Processing file: ";
const std::string_view kFileDone = " - Done";
const std::string_view kFileFailed = " - Error";

using platform::NativeString;

// The message of a stop; empty for the stops that the file's " - Error" says all of.
std::string_view messageOf(const UnpackOutcome& outcome) {
  switch (outcome.stop) {
    case Stop::kInputNotListed: return kCantOpenInputMessage;
    case Stop::kTableNotOpened:
    case Stop::kTableIsAnInput:
    case Stop::kTablesAreOneFile:
    case Stop::kTableIsStandardStream: return kCantCreateOutputMessage;
    // A table that did not get its bytes back was touched after all.
    case Stop::kTableNotEmptied: return outcome.tablesKept ? kCantCreateOutputMessage : kCantWriteOutputMessage;
    case Stop::kTableNotWritten: return kCantWriteOutputMessage;
    case Stop::kFileNotOpened:
    case Stop::kInputBecameATable: return kCantOpenForReadMessage;
    case Stop::kFileNotRead:
    case Stop::kFileCutShort:
    case Stop::kInterrupted:
    case Stop::kCompleted: break;
  }
  return {};
}

// The lines for a person, in native text, so that every name shows as it is.
NativeString text(std::string_view ascii) { return platform::nativeText(ascii); }

NativeString count(std::uint64_t n, std::string_view one, std::string_view many) {
  return text(std::to_string(n)) + text(" ") + text(n == 1 ? one : many);
}

NativeString reasonOf(const platform::Failure& failure) {
  using Kind = platform::Failure::Kind;
  switch (failure.kind) {
    case Kind::kSystem: return platform::systemMessage(failure.code);
    case Kind::kHeld: return text("another program is writing it (another run in this folder?)");
    case Kind::kNoReader: return text("it is a FIFO that no program reads");
    case Kind::kSocket: return text("it is a socket");
    case Kind::kNotAFile: return text("it is not a regular file");
    case Kind::kDirectory: return text("it is a directory");
    case Kind::kNone: break;
  }
  return text("unknown reason");
}

// Why the run stopped, in a person's terms; one line. file is the file
// concerned, if any; directory the folder as it was given.
NativeString reasonLine(const UnpackOutcome& outcome, const platform::DirectoryEntry* file,
                        const NativeString& directory) {
  const NativeString kestrum = text("Kestrum: ");
  const NativeString table = text(tableName(outcome.table));
  const NativeString name = file != nullptr ? file->name() : NativeString();
  const NativeString kept = text("; both tables are as they were");
  switch (outcome.stop) {
    case Stop::kInputNotListed:
      return kestrum + text("cannot list the folder ") + directory + text(": ") +
             reasonOf(outcome.failure) + kept;
    case Stop::kTableNotOpened:
      return kestrum + text("cannot open ") + table + text(" for writing: ") + reasonOf(outcome.failure) + kept;
    case Stop::kTableIsAnInput:
      return kestrum + table + text(" is the same file as the input ") + name + kept;
    case Stop::kTablesAreOneFile:
      return kestrum + table + text(" is the same file as ") + text(kAdbTableName) + kept;
    case Stop::kTableIsStandardStream:
      return kestrum + text("standard output or the error stream writes into ") + table + kept;
    case Stop::kTableNotEmptied:
      return kestrum + text("cannot empty ") + table + text(": ") + reasonOf(outcome.failure) +
             (outcome.tablesKept ? kept : text("; ") + text(kAdbTableName) + text(" could not get its rows back and is empty"));
    case Stop::kTableNotWritten:
      return kestrum + text("cannot write ") + table + text(": ") + reasonOf(outcome.failure) +
             text("; it holds the whole lines written before");
    case Stop::kFileNotOpened:
      return kestrum + text("cannot open ") + name + text(": ") + reasonOf(outcome.failure);
    case Stop::kInputBecameATable:
      return kestrum + name + text(" is the same file as ") + table + text(", which this run writes; it was not read");
    case Stop::kFileNotRead:
      return kestrum + text("cannot read ") + name + text(": ") + reasonOf(outcome.failure);
    case Stop::kFileCutShort:
      return kestrum + name + text(": its header gives ") +
             count(static_cast<std::uint64_t>(outcome.recordsAnnounced), "record", "records") +
             text(", the file holds ") + text(std::to_string(outcome.recordsInFile));
    case Stop::kInterrupted:
    case Stop::kCompleted: break;
  }
  return {};
}

// Writes the usage text to the console, a write per line; returns 0.
int printUsage(platform::Console& console) {
  for (const std::string_view line : kUsageLines) console.printLine(line);
  return kSuccess;
}

// The p command: accepted, and does nothing; returns 0.
int runPack() { return kSuccess; }

// The status of a run of the u command that went as far as outcome says.
ExitStatus statusOf(const UnpackOutcome& outcome) {
  switch (outcome.stop) {
    case Stop::kCompleted: return kSuccess;
    case Stop::kInputNotListed: return kCantOpenInput;
    case Stop::kFileNotOpened:
    case Stop::kInputBecameATable:
    case Stop::kFileNotRead:
    case Stop::kFileCutShort: return kConvertFailed;
    // What a shell shows for a program that SIGINT ended; the process itself
    // ends by the request (platform::endAsRequested).
    case Stop::kInterrupted: return kInterrupted;
    case Stop::kTableNotOpened:
    case Stop::kTableIsAnInput:
    case Stop::kTablesAreOneFile:
    case Stop::kTableIsStandardStream:
    case Stop::kTableNotEmptied:
    case Stop::kTableNotWritten: break;
  }
  return kOutputFailed;
}

// What a run of the u command tells, in the words that users and their
// scripts know: the progress line of each file on standard output, the
// message of a stop on the error stream, and for a person at an
// interactive console the reason and how far the run went.
class ConsoleReport final : public UnpackReport {
 public:
  ConsoleReport(platform::Console& console, const NativeString& directory)
      : console_(console), directory_(directory) {}

  void fileStarted(const platform::DirectoryEntry& file) override { console_.printWithName(kProcessingFile, file); }
  void fileDone() override { console_.printLine(kFileDone); }
  void fileAbandoned() override { console_.printLine(kFileFailed); }

  void stopped(const UnpackOutcome& outcome, const platform::DirectoryEntry* file) override {
    const std::string_view message = messageOf(outcome);
    if (!message.empty()) console_.printError(message);
    // What only a person at a console reads is not even built for anyone else.
    if (console_.showsNotes()) printNotes(outcome, file);
    // Interrupted, a file or pipe gets no more bytes; a person sees the line end.
    if (outcome.stop == Stop::kInterrupted) {
      console_.breakOpenLine();
    } else if (outcome.fileLineOpen) {
      console_.printLine(kFileFailed);
    }
  }

 private:
  void printNotes(const UnpackOutcome& outcome, const platform::DirectoryEntry* file) {
    if (outcome.stop == Stop::kInterrupted && outcome.tablesKept) {
      console_.printNote(text("Kestrum: interrupted before either table was touched; both are as they were"));
      return;
    }
    if (outcome.stop == Stop::kInterrupted) {
      // Between files, or (its line open) within one.
      const std::size_t done = outcome.filesConverted;
      const std::size_t after = outcome.filesMatched - done - (outcome.fileLineOpen ? 1 : 0);
      console_.printNote(text("Kestrum: interrupted ") + text(outcome.fileLineOpen ? "at" : "after") +
                         text(" file ") + text(std::to_string(outcome.fileLineOpen ? done + 1 : done)) +
                         text(" of ") + text(std::to_string(outcome.filesMatched)) +
                         text("; every line written is whole; ") +
                         (after == 0 ? text("no file was left") : count(after, "file", "files") + text(" not converted")));
      return;
    }
    console_.printNote(reasonLine(outcome, file, directory_));
    // A run that stopped at a file converted none of the files after it.
    if (outcome.fileLineOpen) {
      const std::size_t at = outcome.filesConverted + 1;
      const std::size_t after = outcome.filesMatched - at;
      console_.printNote(text("Kestrum: stopped at file ") + text(std::to_string(at)) + text(" of ") +
                         text(std::to_string(outcome.filesMatched)) + text("; ") +
                         (after == 0 ? text("it was the last one")
                                     : count(after, "file", "files") + text(" after it ") +
                                           text(after == 1 ? "was" : "were") + text(" not converted")));
    }
  }

  platform::Console& console_;
  const NativeString& directory_;
};

// The u command for adbPath: converts, reports, and returns the status.
int runUnpack(const NativeString& adbPath, platform::Console& console) {
  ConsoleReport report(console, adbPath);
  const UnpackOutcome outcome = unpackDirectory(adbPath, report);
  // From here on the words and the status agree: a request that came after
  // the last line (while the tables were closed) is told, one that comes
  // later is not taken.
  const bool interrupted = platform::settleStopRequests();
  if (outcome.stop != Stop::kCompleted) return statusOf(outcome);
  if (console.showsNotes()) {
    const NativeString folder = platform::workingDirectory();
    console.printNote(text("Kestrum: ") +
                      (interrupted ? text("interrupted after the last line; the tables are complete: ") : NativeString()) +
                      count(outcome.filesConverted, "file", "files") + text(" converted, ") +
                      count(outcome.recordsWritten, "record", "records") + text(" written to ") +
                      text(kAdbTableName) + text(" and ") + text(kAnmTableName) +
                      (folder.empty() ? NativeString() : text(" in ") + folder));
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
