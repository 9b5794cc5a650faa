// Mounts as the POSIX sources ask about them (platform/posix/listing.cpp).
// Only platform/posix/*.cpp include it.
#ifndef KESTRUM_PLATFORM_POSIX_MOUNTS_H
#define KESTRUM_PLATFORM_POSIX_MOUNTS_H

namespace kestrum::platform::posix {

// True if the file that name (relative to the directory dir) leads to is
// the root of a mount of its own: a file bound over that name, say. False
// where the system cannot tell (it has no such mounts).
[[nodiscard]] bool isMountPoint(int dir, const char* name);

}  // namespace kestrum::platform::posix

#endif  // KESTRUM_PLATFORM_POSIX_MOUNTS_H
