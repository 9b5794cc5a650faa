/*
 * Puts the codes of a failure or a stop into words. fileStopText picks the sentence by the stop
 * and, where a failing call lies behind it, ends it with what reasonOf says of that call. Pieces
 * are joined as NativeString, so name goes in just as the caller gave it.
 */
#include "export/reasons.h"

#include <string>

#include "export/tables.h"

namespace kestrum {

namespace {

using platform::NativeString;

NativeString text(std::string_view ascii) { return platform::nativeText(ascii); }

}  // namespace

NativeString reasonOf(const platform::Failure& failure) {
  using Kind = platform::Failure::Kind;
  // No default label, so a compiler that checks enum switches can point out a new Kind that has no
  // words here.
  switch (failure.kind) {
    // The one kind whose code is read.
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

NativeString countOf(std::uint64_t n, std::string_view one, std::string_view many) {
  // Zero takes the plural: "0 records".
  return text(std::to_string(n)) + text(" ") + text(n == 1 ? one : many);
}

NativeString fileStopText(const StopReason& why, const FileProgress& file, const NativeString& name) {
  switch (why.stop) {
    case Stop::kInputNotListed: return text("cannot list the folder ") + name + text(": ") + reasonOf(why.failure);
    case Stop::kFileNotOpened: return text("cannot open ") + name + text(": ") + reasonOf(why.failure);
    case Stop::kInputBecameATable:
      return name + text(" is the same file as ") + text(tableName(why.table)) +
             text(", which this run writes; it was not read");
    case Stop::kFileNotRead: return text("cannot read ") + name + text(": ") + reasonOf(why.failure);
    case Stop::kFileCutShort:
      // With 1 announced and 0 converted: "1 record, the file holds 0".
      return name + text(": its header gives ") +
             countOf(static_cast<std::uint64_t>(file.recordsAnnounced), "record", "records") +
             text(", the file holds ") + text(std::to_string(file.recordsConverted));
    // kCompleted and the table stops end here too, and give an empty text.
    default: break;
  }
  return {};
}

}  // namespace kestrum
