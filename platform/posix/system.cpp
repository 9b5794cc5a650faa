// POSIX implementation of the system's characters and words.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/calls.h"

namespace kestrum::platform {

const char kSeparator = '/';

NativeString nativeText(std::string_view text) { return NativeString(text); }

NativeString systemMessage(int code) { return std::strerror(code); }

void* allocateBlock(std::size_t size) noexcept { return posix::calls.malloc(size); }
void releaseBlock(void* block) noexcept { std::free(block); }

}  // namespace kestrum::platform
