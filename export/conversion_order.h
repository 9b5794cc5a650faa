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
// conversion: ascending by their texts in ASCII lower case, then by the texts'
// bytes as they are, then (texts that are equal) by the names' code units.
std::vector<platform::DirectoryEntry> selectAdbNames(std::vector<platform::DirectoryEntry> entries);

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_CONVERSION_ORDER_H
