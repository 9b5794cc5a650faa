/*
 * Builds the sentences that tell a person how a run went, from the stop reason and the counts in
 * UnpackOutcome. Nothing here prints or keeps state: the functions return native text, which the
 * command line code hands to the console. A stopped run goes through stopNotes, which puts the
 * reason or the interruption first and then adds how far the run got. A finished run goes through
 * completionNote, and tooShortNote may follow either. The arithmetic rests on filesConverted
 * counting the files that are done, too short ones included, so a file whose line is still open is
 * number filesConverted + 1.
 */
#include "cli/notes.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "export/reasons.h"
#include "export/tables.h"

namespace kestrum {

namespace {

using platform::NativeString;

// The lines for a person, in native text, so that every name shows as it is.
NativeString text(std::string_view ascii) { return platform::nativeText(ascii); }

// Why the run stopped, in a person's terms; one line.
NativeString reasonLine(const UnpackOutcome& outcome, const platform::DirectoryEntry* file,
                        const NativeString& directory) {
  const NativeString kestrum = text("Kestrum: ");
  const NativeString table = text(tableName(outcome.why.table));
  // Some stops concern no file, so file may be null; name is then empty text.
  const NativeString name = file != nullptr ? file->name() : NativeString();
  const NativeString kept = text("; both tables are as they were");
  const NativeString& reason = reasonOf(outcome.why.failure);
  // There is no default, so a compiler that checks enum switches can point out a Stop value added
  // later without a line here. The last two values break out to the empty text at the end;
  // stopNotes answers kInterrupted before it gets here.
  switch (outcome.why.stop) {
    case Stop::kInputNotListed:
      // The folder itself is what failed here, so its name as given goes where the file stops
      // below pass the file's name.
      return kestrum + fileStopText(outcome.why, outcome.file, directory) + kept;
    case Stop::kTableNotOpened:
      return kestrum + text("cannot open ") + table + text(" for writing: ") + reason + kept;
    case Stop::kTableIsAnInput:
      return kestrum + table + text(" is the same file as the input ") + name + kept;
    case Stop::kTablesAreOneFile:
      return kestrum + table + text(" is the same file as ") + text(kAdbTableName) + kept;
    case Stop::kTableIsStandardStream:
      // The shell's > emptied that file before the run began: only the run's
      // own doing can be told.
      return kestrum + text("standard output or the error stream writes into ") + table +
             text("; this run wrote neither table (a shell's > empties its file before the run begins, "
                  "a >> leaves it as it was)");
    case Stop::kTableNotEmptied:
      // Only this case has to ask tablesKept: emptying may have begun on one table before the
      // other refused, and then the promise that both are unchanged would be untrue.
      return kestrum + text("cannot empty ") + table + text(": ") + reason +
             (outcome.tablesKept
                  ? kept
                  : text("; ") + text(kAdbTableName) + text(" could not get its rows back and is empty"));
    case Stop::kTableNotWritten:
      return kestrum + text("cannot write ") + table + text(": ") + reason +
             text("; it holds the whole lines written before");
    case Stop::kFileNotOpened:
    case Stop::kInputBecameATable:
    case Stop::kFileNotRead:
    case Stop::kFileCutShort: return kestrum + fileStopText(outcome.why, outcome.file, name);
    case Stop::kInterrupted:
    case Stop::kCompleted: break;
  }
  return {};
}

// Where an interrupted run was, and what it left.
NativeString interruptedNote(const UnpackOutcome& outcome) {
  // Tested before the counts, since a run that touched neither table has no position among the
  // files worth telling.
  if (outcome.tablesKept) {
    return text("Kestrum: interrupted before the run touched either table; both are as they were");
  }
  // Between files, or (its line open) within one.
  const std::size_t done = outcome.run.filesConverted;
  const std::size_t matched = outcome.run.filesMatched;
  // The open file is neither done nor left over, so it is taken off as well. With 10 matched and 3
  // converted, an open line gives "at file 4 of 10" and 6 not converted; a closed one gives "after
  // file 3 of 10" and 7. The values are unsigned, so matched must cover the open file or this
  // wraps.
  const std::size_t after = matched - done - (outcome.fileLineOpen ? 1 : 0);
  return text("Kestrum: interrupted ") + text(outcome.fileLineOpen ? "at" : "after") + text(" file ") +
         text(std::to_string(outcome.fileLineOpen ? done + 1 : done)) + text(" of ") + text(std::to_string(matched)) +
         text("; every line written is whole; ") +
         (after == 0 ? text("no file was left") : countOf(after, "file", "files") + text(" not converted"));
}

// How far a run that stopped at a file went: the files after it.
NativeString stoppedAtNote(const UnpackOutcome& outcome) {
  // Holds only while a file's line is open, which stopNotes checks before calling: the file that
  // stopped the run is not in filesConverted. With 3 converted of 10, it stopped at file 4 and 6
  // come after it.
  const std::size_t at = outcome.run.filesConverted + 1;
  const std::size_t after = outcome.run.filesMatched - at;
  return text("Kestrum: stopped at file ") + text(std::to_string(at)) + text(" of ") +
         text(std::to_string(outcome.run.filesMatched)) + text("; ") +
         (after == 0 ? text("it was the last one")
                     : countOf(after, "file", "files") + text(" after it ") + text(after == 1 ? "was" : "were") +
                           text(" not converted"));
}

// What the file a stop cut left in the tables.
NativeString cutFileNote(const UnpackOutcome& outcome, const platform::DirectoryEntry& file) {
  // A file's own row comes before its records, so without that row there is no record count to
  // give.
  if (!outcome.file.rowWritten) {
    return text("Kestrum: the stop came before the first row of ") + file.name() +
           text(": none of its rows are in the tables");
  }
  return text("Kestrum: ") + file.name() + text(" was cut: its ") + text(kAdbTableName) + text(" row and ") +
         text(std::to_string(outcome.file.recordsConverted)) + text(" of its ") +
         countOf(static_cast<std::uint64_t>(outcome.file.recordsAnnounced), "record", "records") +
         text(" are in the tables");
}

}  // namespace

std::vector<NativeString> stopNotes(const UnpackOutcome& outcome, const platform::DirectoryEntry* file,
                                    const NativeString& directory) {
  // An interruption has no failure to explain, so its position takes the place of the reason line.
  // The note on the cut file needs both an open line and a file to name; between files there is
  // neither a partial file nor a second note.
  if (outcome.why.stop == Stop::kInterrupted) {
    std::vector<NativeString> notes = {interruptedNote(outcome)};
    if (outcome.fileLineOpen && file != nullptr) notes.push_back(cutFileNote(outcome, *file));
    return notes;
  }
  // Expects a run that really stopped: for kCompleted this line would be empty text.
  std::vector<NativeString> notes = {reasonLine(outcome, file, directory)};
  // A run that stopped at a file converted none of the files after it.
  if (outcome.fileLineOpen) notes.push_back(stoppedAtNote(outcome));
  return notes;
}

NativeString completionNote(const UnpackOutcome& outcome, bool interrupted, const NativeString& folder,
                            const NativeString& directory) {
  // Nothing matched: the tables were made anew all the same.
  if (outcome.run.filesMatched == 0 && !interrupted) {
    // Only an uninterrupted run gets this wording; an interrupted one with no match falls through
    // to the general sentence, with counts of 0. An empty folder just drops the " in ..." part.
    return text("Kestrum: no .adb file in ") + directory + text(" (subfolders are not searched); ") +
           text(kAdbTableName) + text(" and ") + text(kAnmTableName) +
           (folder.empty() ? NativeString() : text(" in ") + folder) + text(" now hold their header lines alone");
  }
  // A file too short for a header is done, yet nothing of it was converted.
  return text("Kestrum: ") +
         (interrupted ? text("interrupted after the last line; the tables are complete: ") : NativeString()) +
         countOf(outcome.run.filesConverted - outcome.run.filesTooShort, "file", "files") + text(" converted, ") +
         countOf(outcome.run.recordsWritten, "record", "records") + text(" written to ") + text(kAdbTableName) +
         text(" and ") + text(kAnmTableName) + (folder.empty() ? NativeString() : text(" in ") + folder);
}

// first may hold fewer names than count, as the caller keeps only the first three, but not more.
NativeString tooShortNote(std::size_t count, const std::vector<NativeString>& first) {
  NativeString names;
  for (std::size_t i = 0; i < first.size(); ++i) {
    // " and " joins the last name only when the list is complete; otherwise the "more" tail below
    // brings its own. Three files give "A, B and C", five give "A, B, C and 2 more".
    if (i > 0) names += text(i + 1 == first.size() && count == first.size() ? " and " : ", ");
    names += first[i];
  }
  if (count > first.size()) names += text(" and ") + text(std::to_string(count - first.size())) + text(" more");
  return text("Kestrum: ") + (count == 1 ? text("1 file was") : text(std::to_string(count)) + text(" files were")) +
         text(" too short to hold a header and gave no row: ") + names;
}

// runKestrum compares the value exactly, so "Always" with a capital ends up here too. It asks for
// this note only when the value is not empty and notes are already being shown.
NativeString unknownNotesNote(const std::string& value) {
  return text("Kestrum: KESTRUM_NOTES=") + platform::nativeText(value) +
         text(" is taken as unset: its values are always (the notes wherever the error stream goes) and never");
}

}  // namespace kestrum
