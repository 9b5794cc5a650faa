// What scripts know of a run: the exit statuses, and the fixed lines of the
// usage text, the progress of each file and each failure's message.
#ifndef KESTRUM_CLI_MESSAGES_H
#define KESTRUM_CLI_MESSAGES_H

#include <string_view>

#include "export/unpack.h"

namespace kestrum {

// The process exit status.
enum ExitStatus : int {
  kSuccess = 0,
  kStartUpFailed = 1,
  kConvertFailed = 2,  // a file failed to convert; the run stopped at it
  kOutputFailed = 3,   // a table could not be created or written
  kCantOpenInput = 4,  // the directory could not be listed
  kInternalError = 7,  // the program itself failed (out of memory, say)
  kInterrupted = 130,  // a stop was requested (as a shell shows SIGINT; the
                       // process itself ends by the request)
};

// The usage text as users and their scripts know it, spelling included, a
// line at a time.
extern const std::string_view kUsageLines[13];

// What --version prints: "Kestrum" and the version.
extern const std::string_view kVersionLine;

// The messages that scripts know, one per kind of failure.
extern const std::string_view kStartUpFailedMessage;
extern const std::string_view kOutOfMemoryMessage;
extern const std::string_view kUnexpectedFailureMessage;

// The progress line of each file: its start, then how it ended.
extern const std::string_view kProcessingFile;
extern const std::string_view kFileDone;
extern const std::string_view kFileFailed;

// The message of a stop; empty for the stops that the file's " - Error" says
// all of.
std::string_view messageOf(const UnpackOutcome& outcome);

// The status of a run of the u command that went as far as outcome says.
ExitStatus statusOf(const UnpackOutcome& outcome);

}  // namespace kestrum

#endif  // KESTRUM_CLI_MESSAGES_H
