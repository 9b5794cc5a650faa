// libFuzzer harness: arbitrary bytes as one .adb file, through the same code
// that the u command runs, into memory; any broken invariant is a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = kestrum::fuzz::checkConversion(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
