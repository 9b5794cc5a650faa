// Invariants of converting any bytes as one .adb file, checked against an
// independent reading of those bytes. Used by the fuzzer and by the tests.
#ifndef KESTRUM_TESTS_FUZZ_CONVERSION_CHECK_H
#define KESTRUM_TESTS_FUZZ_CONVERSION_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrum::fuzz {

// Converts data through the same code as the u command, into memory, and
// returns what is wrong with the tables; empty when every invariant holds.
std::string checkConversion(const std::uint8_t* data, std::size_t size);

}  // namespace kestrum::fuzz

#endif  // KESTRUM_TESTS_FUZZ_CONVERSION_CHECK_H
