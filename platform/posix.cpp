// POSIX implementation of the system's characters and words.
#include <cstring>

#include "platform/platform.h"

namespace kestrum::platform {

const char kSeparator = '/';

NativeString nativeText(std::string_view text) { return NativeString(text); }

NativeString systemMessage(int code) { return std::strerror(code); }

}  // namespace kestrum::platform
