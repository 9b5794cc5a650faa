// The platform layer: files opened and emptied, bytes read, Windows paths.
#include "platform/platform.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/listing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "adb/adb_format.h"
#include "adb/byte_source.h"
#include "platform/extended_path.h"
#include "tests/adb_encoder.h"
#include "tests/process_runner.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A file source must give the same bytes as a memory source, also for
// records that straddle its buffer.
TEST(ByteSource, FileAndMemoryAgreeAcrossBufferRefills) {
  std::string bytes = enc::encodeHeader({});
  const std::uint32_t count = 3 * ByteSource::kBufferSize / kRecordSize + 5;
  for (std::uint32_t i = 0; i < count; ++i) {
    enc::RecordValues r;
    r.dword1 = i;
    r.dword7To18[11] = ~i;
    bytes += enc::encodeRecord(r);
  }
  bytes += "tail";  // less than a record
  testing::TempDir dir;
  const std::string path = dir.path() + "/many.adb";
  enc::writeFileBytes(path, bytes);

  platform::InFile file = platform::InFile::open(path);
  ASSERT_TRUE(file.isOpen());
  ByteSource fromFile(file);
  ByteSource fromMemory(bytesOf(bytes), bytes.size());
  AdbHeader header;
  ASSERT_TRUE(readHeader(fromFile, header));
  ASSERT_TRUE(readHeader(fromMemory, header));
  for (std::uint32_t i = 0; i < count; ++i) {
    AnimRecord a, b;
    ASSERT_TRUE(readRecord(fromFile, a)) << i;
    ASSERT_TRUE(readRecord(fromMemory, b)) << i;
    ASSERT_EQ(a.dword1, i);
    ASSERT_EQ(a.dword7To18[11], ~i);
    ASSERT_EQ(b.dword1, i);
  }
  AnimRecord record;
  EXPECT_FALSE(readRecord(fromFile, record));
  EXPECT_FALSE(readRecord(fromMemory, record));
}

TEST(InFile, RefusesWhatIsNotARegularFile) {
  testing::TempDir dir;
  EXPECT_FALSE(platform::InFile::open(dir.path()).isOpen());
  EXPECT_FALSE(platform::InFile::open(dir.path() + "/missing.adb").isOpen());
}

// A FIFO with no writer would hold a blocking open for ever, a device would
// never end: both are refused at once.
TEST(InFile, NeverWaitsForAFifoOrADevice) {
  testing::TempDir dir;
  const std::string fifo = dir.path() + "/pipe.adb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(platform::InFile::open(fifo).isOpen());
  EXPECT_FALSE(platform::InFile::open("/dev/null").isOpen());
}

// A table's bytes are kept aside in a file with no name, in the temporary
// folder or else the working directory, and given back whole; where neither
// can take them the table is emptied all the same, and nothing is given back.
// No file is left anywhere.
TEST(OutFile, KeptBytesAreGivenBackAndNoRoomForThemStopsNothing) {
  struct Case {
    const char* what;
    bool tmpdirExists;
    const char* cwd;  // null: a folder of the test's own
    bool kept;
  };
  const Case cases[] = {
      {"in the temporary folder", true, nullptr, true},
      {"no temporary folder: in the working directory", false, nullptr, true},
      {"room nowhere", false, "/proc", false},
  };
  const char* tmp = std::getenv("TMPDIR");
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  std::string large;
  for (std::uint32_t i = 0; large.size() < 300000; ++i) large.push_back(static_cast<char>(i * 7919 >> 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cwd != nullptr && !std::filesystem::is_directory(c.cwd)) continue;
    if (tmp != nullptr) {
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    testing::TempDir dir;
    testing::TempDir scratch;
    testing::TempDir cwd;
    ::setenv("TMPDIR", (scratch.path() + (c.tmpdirExists ? "" : "/missing")).c_str(), 1);
    std::filesystem::current_path(c.cwd != nullptr ? c.cwd : cwd.path());
    const std::string adbPath = dir.path() + "/ADB_ADB.csv";
    enc::writeFileBytes(adbPath, large);
    {
      platform::OutFile adb = platform::OutFile::openExclusive(adbPath);
      ASSERT_TRUE(adb.isOpen());
      platform::SavedContents saved;
      EXPECT_TRUE(adb.saveContents(saved));
      EXPECT_TRUE(adb.truncate());
      EXPECT_EQ(std::filesystem::file_size(adbPath), 0u);
      platform::Failure failure;
      EXPECT_EQ(saved.restoreInto(adb, failure), c.kept);
      EXPECT_EQ(testing::readFile(adbPath), c.kept ? large : "");
      // Written on after its bytes, or from the start.
      ASSERT_TRUE(adb.write("new\n", 4));
      ASSERT_TRUE(adb.close());
    }
    EXPECT_EQ(testing::readFile(adbPath), (c.kept ? large : "") + "new\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
  std::filesystem::current_path(oldCwd);
  if (tmp != nullptr) {
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The handles left are the limit less those the process has open: each
// descriptor opened takes one, each closed gives it back.
TEST(HandlesLeft, CountsTheDescriptorsOpen) {
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lower = saved;
  lower.rlim_cur = 200;
  if (saved.rlim_cur < 200 || ::setrlimit(RLIMIT_NOFILE, &lower) != 0) GTEST_SKIP() << "the limit cannot be set to 200";
  const std::size_t before = platform::handlesLeft();
  std::vector<int> held;
  for (int i = 0; i < 10; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::size_t during = platform::handlesLeft();
  for (const int fd : held) ::close(fd);
  const std::size_t after = platform::handlesLeft();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(before, 200u);
  EXPECT_EQ(during, before - 10);
  EXPECT_EQ(after, before);
}

TEST(ExtendedPath, ReachesAnyLengthFromAnAbsolutePath) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\anims\\", L"\\\\?\\C:\\anims\\"},
      {L"C:\\anims", L"\\\\?\\C:\\anims\\"},
      {L"Z:\\", L"\\\\?\\Z:\\"},
      {L"\\\\server\\share\\anims\\", L"\\\\?\\UNC\\server\\share\\anims\\"},
      {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      // Already in a namespace of their own: used as given.
      {L"\\\\?\\C:\\anims\\", L"\\\\?\\C:\\anims\\"},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\.\\C:\\anims\\", L"\\\\.\\C:\\anims\\"},
      {L"\\??\\C:\\anims\\", L"\\??\\C:\\anims\\"},
  };
  for (const auto& [full, extended] : cases) {
    SCOPED_TRACE(narrow(full));
    EXPECT_EQ(narrow(platform::extendedPath(full)), narrow(extended));
  }
}

TEST(ShownSafely, MakesEveryControlCharacterVisibleAndKeepsTheRest) {
  struct Case {
    std::string_view text;
    bool utf8;
    const char* shown;
  };
  const Case cases[] = {
      {"walk.adb", false, "walk.adb"},
      {"\x1b[2Jx.adb", true, "\\x1b[2Jx.adb"},
      {"a\rb\nc\td", false, "a\\rb\\nc\\td"},
      {"bell\x07 del\x7f", true, "bell\\x07 del\\x7f"},
      {std::string_view("nul\0x", 5), false, "nul\\x00x"},
      {"\xc2\x9b" "31m", true, "\\u009b" "31m"},
      {"\xc2\x9b" "31m", false, "\xc2\\x9b" "31m"},
      {"\x85 \x9f", false, "\\x85 \\x9f"},
      {"\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},
      {"\xe9t\xe9 \xa0", false, "\xe9t\xe9 \xa0"},
      {"\xc2", true, "\xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(platform::shownSafely(c.text, c.utf8), c.shown);
  }
  EXPECT_EQ(platform::shownSafely(std::wstring_view(L"\x1b" L"x\x9b" L"\xe9\x3042"), false),
            L"\\x1bx\\u009b\xe9\x3042");
}

}  // namespace
}  // namespace kestrum::testing
