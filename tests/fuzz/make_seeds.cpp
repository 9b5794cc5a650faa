// Writes the fuzzer's seed corpus from values: one file per kind of input
// the converter must take in its stride.
// Usage: make_seeds <directory>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/adb_encoder.h"

namespace enc = kestrum::encoder;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <directory>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  try {
    enc::RecordValues plain;
    plain.name = "walk";
    plain.dword1 = 1;
    // Five different values, so that fields taken in the wrong order show up in the row.
    plain.dword2 = enc::packBitFields(1, 2, 3, 4, 5);
    plain.float6 = 0.5f;
    enc::RecordValues ones;
    // Sixteen characters fill the name's 16 bytes, leaving no zero to end it.
    ones.name = "ABCDEFGHIJKLMNOP";
    ones.dword1 = ones.dword2 = ones.dword3 = ones.dword4 = ones.dword5 = 0xFFFFFFFFu;
    // All bits set is a NaN with its sign bit on.
    ones.float6 = enc::bitCast<float>(0xFFFFFFFFu);
    ones.dword7To18.fill(0xFFFFFFFFu);
    enc::RecordValues quoting;
    // A comma, quotes and a line break in one name, each of which a row can carry only inside
    // quotes.
    quoting.name = "a,\"b\"\r\nc";
    // The bits of positive infinity.
    quoting.float6 = enc::bitCast<float>(0x7F800000u);
    enc::RecordValues tiny;
    // The smallest positive subnormal float, about 1.4e-45.
    tiny.float6 = enc::bitCast<float>(0x00000001u);

    enc::HeaderValues header;
    header.name = "HDR,\"x\"";
    header.dword1 = -1;
    header.float3 = 1e6f;
    header.float4 = -0.0f;
    header.float5 = 3.14159265f;
    enc::HeaderValues negative;
    // With a count below zero the checker expects no ADB_ANM rows, even though a record follows
    // this header.
    negative.animCount = -1;
    enc::HeaderValues claimsThree;
    claimsThree.animCount = 3;
    enc::HeaderValues huge;
    // The largest signed 32-bit count, with a single record behind it: the rows must follow the
    // bytes present, not the count.
    huge.animCount = 2147483647;

    // Also the base of two damaged seeds: one loses its last 5 bytes, which leaves the second
    // record incomplete, and the other gains 4 bytes after the last record.
    const std::string two = enc::encodeFile(header, {plain, ones});
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"empty", ""},
        {"short", std::string(20, 'A')},
        {"header-only", enc::encodeHeader({})},
        {"two-records", two},
        {"cut-record", two.substr(0, two.size() - 5)},
        {"trailing-bytes", two + "tail"},
        {"negative-count", enc::encodeHeader(negative) + enc::encodeRecord(plain)},
        {"claims-three", enc::encodeHeader(claimsThree) + enc::encodeRecord(plain) + enc::encodeRecord(ones)},
        {"huge-count", enc::encodeHeader(huge) + enc::encodeRecord(plain)},
        {"quoting", enc::encodeFile(header, {quoting, tiny})},
    };
    for (const auto& [name, bytes] : seeds) enc::writeFileBytes(dir + name + ".adb", bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
