// Win32 implementation of the directories.
#include "platform/windows/calls.h"
#include "platform/windows/results.h"
#include "platform/windows/text.h"
#include "platform/process.h"

#include <string>
#include <utility>

#include "platform/extended_path.h"
#include "platform/listing.h"

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

NativeString reachablePath(const NativeString& dirPath) {
  if (hasNamespacePrefix(dirPath)) return dirPath;
  // The classic rules apply to the directory exactly as before (relative
  // paths, "..", forward slashes, a bare drive); only the names appended
  // later are kept from them.
  const DWORD size = win::calls.GetFullPathNameW(dirPath.c_str(), 0, nullptr, nullptr);
  if (size == 0) return dirPath;
  std::wstring full(size, L'\0');
  const DWORD length = win::calls.GetFullPathNameW(dirPath.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return dirPath;
  full.resize(length);
  return extendedPath(full);
}

namespace {

DirectoryEntry::Kind kindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DirectoryEntry::Kind::kMayBeLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DirectoryEntry::Kind::kDirectory;
  return DirectoryEntry::Kind::kFile;
}

}  // namespace

// Windows keeps no directory open: every name is reached through the
// absolute path, which the listing tells to be a directory or not.
Directory Directory::open(const NativeString& dirPath) {
  Directory directory;
  directory.path_ = reachablePath(dirPath);
  return directory;
}

bool Directory::list(bool (*keep)(NativeStringView name), std::vector<DirectoryEntry>& entries,
                     Failure& failure) const {
  WIN32_FIND_DATAW found;
  const std::wstring pattern = path_ + L"*";
  // The basic information alone (no short 8.3 name), fetched in large batches.
  const HANDLE search = win::calls.FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    failure = failureOf(error);
    // The root of an empty volume has no entries at all, not even "." and "..".
    if (error != ERROR_FILE_NOT_FOUND) return false;
    const DWORD attributes = win::calls.GetFileAttributesW(path_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { win::calls.FindClose(search); }
  } closer{search};
  do {
    if (keep(found.cFileName)) {
      entries.emplace_back(found.cFileName, ansiText(found.cFileName), kindOf(found.dwFileAttributes),
                           keyOf(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime));
    }
    // A stop asked for is the caller's to take, at the end of the entry in
    // flight: the listing ends there, as it stands.
    if (stopRequested()) return true;
  } while (win::calls.FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  if (error == ERROR_NO_MORE_FILES) return true;
  failure = failureOf(error);
  return false;
}

FileLookup win::lookUpPath(const wchar_t* path) noexcept {
  FileLookup found;
  const HANDLE h = win::calls.CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return found;
  BY_HANDLE_FILE_INFORMATION info;
  if (win::calls.GetFileInformationByHandle(h, &info)) {
    found.id = idOf(info);
    found.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileLookup::Kind::kDirectory
                                                                        : FileLookup::Kind::kFile;
  } else {
    found.kind = FileLookup::Kind::kOther;
  }
  win::calls.CloseHandle(h);
  return found;
}

FileLookup Directory::lookUp(const NativeString& name) const noexcept {
  const JoinedPath path = joinedPath(path_, name);
  return path == nullptr ? FileLookup{} : lookUpPath(path.get());
}

// No file is mounted over a name on Windows; a junction or a symbolic link
// is a reparse point, which the listing marks.
bool Directory::keysMayMislead() const { return false; }

bool Directory::mayHoldFileOf(const FileId&) const { return true; }

}  // namespace kestrum::platform
