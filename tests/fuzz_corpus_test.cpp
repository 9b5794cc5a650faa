// The fuzzer's invariants over its seed corpus (which holds every input that
// ever broke one) and over systematic damage to a good file, on every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/adb_encoder.h"
#include "tests/fuzz/conversion_check.h"
#include "tests/process_runner.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

std::string check(const std::string& bytes) {
  return fuzz::checkConversion(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzCorpus, EverySeedHoldsTheInvariants) {
  const fs::path corpus = fs::path(KESTRUM_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(check(testing::readFile(entry.path().string())), "");
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

TEST(FuzzCorpus, ShippedSeedsAreMadeByTheGenerator) {
  testing::TempDir made;
  ASSERT_EQ(testing::runBuilt(KESTRUM_MAKE_SEEDS, {made.path()}).status, 0);
  const fs::path corpus = fs::path(KESTRUM_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  for (const auto& entry : fs::directory_iterator(made.path())) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(testing::readFile(entry.path().string()),
              testing::readFile((corpus / entry.path().filename()).string()));
  }
}

// Every truncation and every single-byte flip of a small file.
TEST(FuzzCorpus, EveryTruncationAndByteFlipHoldsTheInvariants) {
  enc::RecordValues r;
  r.name = "x,y";
  r.dword1 = 7;
  r.float6 = 0.25f;
  enc::HeaderValues h;
  h.name = "H";
  const std::string good = enc::encodeFile(h, {r, r});
  for (std::size_t size = 0; size <= good.size(); ++size) {
    ASSERT_EQ(check(good.substr(0, size)), "") << "truncated to " << size;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      ASSERT_EQ(check(bad), "") << "byte " << at << " ^ " << int{flip};
    }
  }
}

}  // namespace
}  // namespace kestrum::testing
