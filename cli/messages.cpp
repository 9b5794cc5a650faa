/*
 * Keeps the fixed wording of a run and turns an UnpackOutcome into the message and the exit status
 * that go with it. Both mappings switch on outcome.why.stop, and messageOf also reads tablesKept,
 * so a new Stop value needs a place in each. ConsoleReport::stopped prints the message, while
 * runUnpack returns the status.
 */
#include "cli/messages.h"

namespace kestrum {

// The bound 13 also stands in the extern declaration in cli/messages.h, so adding or removing a
// line means changing both.
const std::string_view kUsageLines[13] = {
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

// KESTRUM_VERSION has to be a string literal, since the two are joined at compile time.
const std::string_view kVersionLine = "Kestrum " KESTRUM_VERSION;

const std::string_view kStartUpFailedMessage = "Fatal Error: MFC initialization failed";
const std::string_view kOutOfMemoryMessage = "Fatal Error: out of memory";
const std::string_view kUnexpectedFailureMessage = "Fatal Error: unexpected failure";

// The space at the end here and those that begin the two endings set the file's name apart:
// "Processing file: x.adb - Done".
const std::string_view kProcessingFile = "Processing file: ";
const std::string_view kFileDone = " - Done";
const std::string_view kFileFailed = " - Error";

namespace {

const std::string_view kCantCreateOutputMessage = "Can't create output";
const std::string_view kCantWriteOutputMessage = "Can't write output";
const std::string_view kCantOpenForReadMessage = "Can't open file for read";
const std::string_view kCantOpenInputMessage = "Can't open input";

}  // namespace

std::string_view messageOf(const UnpackOutcome& outcome) {
  switch (outcome.why.stop) {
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
    // These give an empty view, for which ConsoleReport::stopped prints no message.
    case Stop::kFileNotRead:
    case Stop::kFileCutShort:
    case Stop::kInterrupted:
    case Stop::kCompleted: break;
  }
  return {};
}

ExitStatus statusOf(const UnpackOutcome& outcome) {
  switch (outcome.why.stop) {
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
  // Reached by the table stops through break; a value that no case names would also count as a
  // failure here, not as success.
  return kOutputFailed;
}

}  // namespace kestrum
