// Which entries of a directory are converted, and in what order.
#ifndef KESTRUM_EXPORT_CONVERSION_ORDER_H
#define KESTRUM_EXPORT_CONVERSION_ORDER_H

#include <vector>

#include "platform/listing.h"
#include "platform/platform.h"

namespace kestrum {

// True for a name ending in ".adb" in any ASCII letter case.
bool isAdbName(platform::NativeStringView name);

// The .adb entries among entries (matched by their names), in the order of
// conversion: ascending by their names in ASCII lower case, then by the
// names as they are, unit by unit (a byte on POSIX; on Windows a UTF-16 unit,
// as the code point it belongs to), so that the names that are the same text
// on both systems (UTF-8 on Linux) come in the same order.
std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_CONVERSION_ORDER_H
