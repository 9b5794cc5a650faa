/*
 * Checks, through a table of input and expected pairs, how extendedPath rewrites absolute Windows
 * directory paths into their extended-length form.
 */
#include "platform/extended_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrum::platform {
namespace {

// Narrows each wide character by itself, so it keeps text intact only while that text is ASCII.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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
    EXPECT_EQ(narrow(extendedPath(full)), narrow(extended));
  }
}

}  // namespace
}  // namespace kestrum::platform
