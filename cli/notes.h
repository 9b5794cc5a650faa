// The notes for a person at an interactive console: why a run stopped and
// how far it went, or what a run that converted every file wrote. Scripts
// and logs never see them (platform::Console::printNote).
#ifndef KESTRUM_CLI_NOTES_H
#define KESTRUM_CLI_NOTES_H

#include <vector>

#include "export/unpack.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

// The notes on a run that stopped as outcome says, in the order they are
// shown. file is the file concerned, if any; directory the folder as it was
// given.
std::vector<platform::NativeString> stopNotes(const UnpackOutcome& outcome, const platform::DirectoryEntry* file,
                                              const platform::NativeString& directory);

// The note on a run that converted every file of directory (the folder as
// it was given) into the tables of folder (empty if the system cannot tell
// it), or found none to convert; interrupted: a stop came after its last
// line.
platform::NativeString completionNote(const UnpackOutcome& outcome, bool interrupted,
                                      const platform::NativeString& folder, const platform::NativeString& directory);

// The note on the files of a run too short for a header, count of them,
// which gave no row: named (the first of them, if there are more).
platform::NativeString tooShortNote(std::size_t count, const std::vector<platform::NativeString>& first);

// The note on a KESTRUM_NOTES that is neither always nor never (value, as
// the environment holds it): it is taken as unset.
platform::NativeString unknownNotesNote(const std::string& value);

}  // namespace kestrum

#endif  // KESTRUM_CLI_NOTES_H
