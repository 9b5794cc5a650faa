// The few calls that each system makes in its own way (in its files source)
// and that the logic shared by every system (platform/files.cpp, the
// console) is written over. Only the platform's own sources include this.
#ifndef KESTRUM_PLATFORM_SYSTEM_CALLS_H
#define KESTRUM_PLATFORM_SYSTEM_CALLS_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kestrum::platform::sys {

// Writes all of [data, data + size), in as many writes as the system takes.
[[nodiscard]] bool writeAll(std::intptr_t handle, const char* data, std::size_t size, Failure& failure);
// Reads what the system hands over of [data, data + size) in one call (got
// is 0 at the end of the file).
[[nodiscard]] bool readSome(std::intptr_t handle, void* data, std::size_t size, std::size_t& got, Failure& failure);
// Sets the length of a regular file and the position of its next write to size.
[[nodiscard]] bool setLength(std::intptr_t handle, std::uint64_t size, Failure& failure);
// Releases a handle.
[[nodiscard]] bool closeHandle(std::intptr_t handle, Failure& failure);

}  // namespace kestrum::platform::sys

#endif  // KESTRUM_PLATFORM_SYSTEM_CALLS_H
