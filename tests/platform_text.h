// Expected text for in-process tests: written with LF, compared with the
// platform's line ends.
#ifndef KESTRUM_TESTS_PLATFORM_TEXT_H
#define KESTRUM_TESTS_PLATFORM_TEXT_H

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kestrum::testing {

inline std::string lines(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out.append(platform::kNewline);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_PLATFORM_TEXT_H
