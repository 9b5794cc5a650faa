// What every test file shares: the namespace the tests live in, beside their
// helpers, and its short names for the encoder and the file system.
#ifndef KESTRUM_TESTS_TESTING_H
#define KESTRUM_TESTS_TESTING_H

#include <filesystem>

#include "tests/adb_encoder.h"

namespace kestrum::testing {

namespace enc = encoder;
namespace fs = std::filesystem;

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_TESTING_H
