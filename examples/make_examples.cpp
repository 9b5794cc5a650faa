// Writes the sample .adb files shipped in examples/ from the values below.
// Usage: make_examples <directory>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/adb_encoder.h"

namespace enc = kestrum::encoder;

namespace {

enc::RecordValues record(const std::string& name, std::uint32_t dword1, std::uint32_t dword2,
                         std::uint32_t dword3, float float6) {
  enc::RecordValues r;
  r.name = name;
  r.dword1 = dword1;
  r.dword2 = dword2;
  r.dword3 = dword3;
  // Unsigned arithmetic wraps here: a dword1 of 4294967295 gives a dword4 of 4294967294.
  r.dword4 = dword1 * 2;
  r.dword5 = 0;
  r.float6 = float6;
  // The slots hold 0, 10, 20 and so on, so a value read from the wrong place shows up.
  for (std::uint32_t i = 0; i < r.dword7To18.size(); ++i) r.dword7To18[i] = i * 10;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples <directory>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  try {
    enc::HeaderValues walk;
    walk.name = "WALK";
    walk.dword1 = 1;
    walk.dword2 = -1;
    walk.float3 = 30.0f;
    walk.float4 = 0.5f;
    walk.float5 = 1.0f;
    enc::writeFileBytes(dir + "walk.adb",
                        enc::encodeFile(walk, {record("walk_start", 0, enc::packBitFields(1, 2, 3, 4, 5),
                                                      enc::packBitFields(0, 0, 0, 0, 120), 0.25f),
                                               record("walk_loop", 1, enc::packBitFields(1, 2, 3, 4, 6),
                                                      enc::packBitFields(0, 0, 0, 0, 240), 1.0f)}));

    enc::HeaderValues run;
    run.name = "RUN";
    run.dword1 = 2;
    run.dword2 = 100;
    run.float3 = 60.0f;
    run.float4 = 3.14159265f;
    // putFloatBefore writes this value as 1e+06, because a decimal exponent of 6 already takes the
    // exponent form; float4 above comes out as 3.14159.
    run.float5 = 1e6f;
    // These names hold a comma and double quotes, which a comma-separated row must not confuse
    // with its own. The arguments 3, 255, 15, 7 and 32767 are each one below a power of two, so
    // all their bits are set.
    enc::writeFileBytes(dir + "run.adb",
                        enc::encodeFile(run, {record("run, fast", 4294967295u, 0xFFFFFFFFu,
                                                     enc::packBitFields(2, 3, 1, 1, 3), 1e-5f),
                                              record("run \"slow\"", 7, enc::packBitFields(3, 255, 15, 7, 32767),
                                                     enc::packBitFields(1, 0, 0, 0, 0), -2.5f),
                                              record("run_stop", 8, 0, 0, 0.0f)}));

    enc::HeaderValues idle;
    idle.name = "IDLE";
    // With a count of zero the header alone is a complete file: convertAdbStream writes its one
    // row and its record loop never runs.
    idle.animCount = 0;
    enc::writeFileBytes(dir + "idle.adb", enc::encodeHeader(idle));
  } catch (const std::exception& e) {
    // Files written before the exception stay in the directory, as nothing here removes them.
    std::fprintf(stderr, "make_examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
