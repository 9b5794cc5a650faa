// The words of why a file was not read, or a call failed, for a person: the
// command line's notes, the Python module's exceptions and the DuckDB table
// function's errors all say them alike.
#ifndef KESTRUM_EXPORT_REASONS_H
#define KESTRUM_EXPORT_REASONS_H

#include <cstdint>
#include <string_view>

#include "export/stop.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kestrum {

// Why a call failed: the system's message, or what the file turned out to be.
platform::NativeString reasonOf(const platform::Failure& failure);

// n and the noun that counts it ("1 record", "2 records").
platform::NativeString countOf(std::uint64_t n, std::string_view one, std::string_view many);

// Why reading the file named name stopped as why says (kFileNotOpened,
// kFileNotRead, kFileCutShort, kInputBecameATable), as far as file went:
// "cannot open b.adb: it is a directory", "c.adb: its header gives 3
// records, the file holds 2"; or (kInputNotListed) why the folder named
// name could not be listed. Empty for any other stop.
platform::NativeString fileStopText(const StopReason& why, const FileProgress& file, const platform::NativeString& name);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_REASONS_H
