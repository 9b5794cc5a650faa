// Checks the table's number text for every one of the 2^32 values: integers
// against std::to_chars, floats (each bit pattern) against printf's %g, on
// all cores. Takes minutes, so it is not part of the regular test run:
// build/tests/number_text_exhaustive
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "export/number_text.h"

int main() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([t, threads, &mismatches] {
      for (std::uint64_t b = t; b <= 0xFFFFFFFFu; b += threads) {
        const auto bits = static_cast<std::uint32_t>(b);
        char decimal[kestrum::kNumberRoom];
        char reference[kestrum::kNumberRoom];
        const char* decimalEnd = kestrum::writeDecimal(decimal, bits);
        const char* referenceEnd = std::to_chars(reference, reference + sizeof reference, bits).ptr;
        if (decimalEnd - decimal != referenceEnd - reference ||
            std::memcmp(decimal, reference, static_cast<std::size_t>(referenceEnd - reference)) != 0) {
          if (mismatches++ < 10) std::printf("%u: decimal text differs\n", bits);
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        char expected[32];
        const int n = std::snprintf(expected, sizeof expected, "%g", static_cast<double>(value));
        char got[kestrum::kNumberRoom];
        const char* end = kestrum::writeGeneral6(got, value);
        if (end - got != n || std::memcmp(got, expected, static_cast<std::size_t>(n)) != 0) {
          if (mismatches++ < 10) {
            std::printf("0x%08x: %.*s, printf writes %s\n", bits, static_cast<int>(end - got), got, expected);
          }
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::printf("%llu mismatches in 2^32 integers and float bit patterns\n", static_cast<unsigned long long>(mismatches.load()));
  return mismatches == 0 ? 0 : 1;
}
