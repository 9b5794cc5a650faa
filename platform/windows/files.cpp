// Win32 implementation of the files: the tables and the inputs, and the
// system's calls that the shared file code is written over.
#include "platform/windows/calls.h"
#include "platform/windows/results.h"
#include "platform/windows/text.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

namespace {
// Chunks of at most this many bytes per call, whose counts are DWORDs.
constexpr std::size_t kMaxChunk = 0x40000000u;
}  // namespace

bool sys::writeAll(std::intptr_t handle, const char* data, std::size_t size, Failure& failure) {
  while (size > 0) {
    const DWORD chunk = size > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!win::calls.WriteFile(toHandle(handle), data, chunk, &written, nullptr)) {
      failure = lastFailure();
      return false;
    }
    if (written == 0) {
      failure = Failure::system(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool sys::readSome(std::intptr_t handle, void* data, std::size_t size, std::size_t& got, Failure& failure) {
  const DWORD chunk = size > kMaxChunk ? static_cast<DWORD>(kMaxChunk) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!win::calls.ReadFile(toHandle(handle), data, chunk, &n, nullptr)) {
    failure = lastFailure();
    return false;
  }
  got = n;
  return true;
}

bool sys::setLength(std::intptr_t handle, std::uint64_t size, Failure& failure) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // Refused, for one, while another program keeps the file mapped into memory.
  if (win::calls.SetFilePointerEx(toHandle(handle), at, nullptr, FILE_BEGIN) &&
      win::calls.SetEndOfFile(toHandle(handle))) {
    return true;
  }
  failure = lastFailure();
  return false;
}

bool sys::closeHandle(std::intptr_t handle, Failure& failure) {
  if (win::calls.CloseHandle(toHandle(handle))) return true;
  failure = lastFailure();
  return false;
}

// No access is asked for: the file's identity needs none, and no share mode
// of another program refuses it.
FileId fileIdOf(const NativeString& path) { return lookUpPath(path.c_str()).id; }

OutFile OutFile::openExclusive(std::string_view name) {
  // Other programs may read the table while it is written, none may write it.
  // Read access lets its earlier contents be kept aside (saveContents).
  const std::wstring path = wideText(name);
  const HANDLE h = win::calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OutFile(lastFailureOf());
  BY_HANDLE_FILE_INFORMATION info;
  OwnedHandle file(fromHandle(h));
  const DWORD type = win::calls.GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // A pipe (under Wine a Unix FIFO, which opens at once and then holds
    // every write until someone reads it), a console or anything else that
    // no disk holds is no table. A character device that is no console
    // takes the rows as NUL does.
    DWORD mode = 0;
    if (type != FILE_TYPE_CHAR || win::calls.GetConsoleMode(h, &mode)) {
      return OutFile(Failure::of(Failure::Kind::kNotAFile));
    }
    return OutFile(std::move(file), false, FileId{}, ListingKey{}, false);
  }
  // A disk file whose identity cannot be told could be an input, and could
  // be neither emptied nor cut back as a table must be: it is refused.
  if (!win::calls.GetFileInformationByHandle(h, &info)) return OutFile(lastFailureOf());
  // Another name reaches this file if it has more links than this one, or
  // if this name is a link (a symbolic link, a junction) to it.
  const DWORD attributes = win::calls.GetFileAttributesW(path.c_str());
  const bool otherNames = info.nNumberOfLinks > 1 ||
                          (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  return OutFile(std::move(file), true, idOf(info),
                 keyOf(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime), otherNames);
}

namespace {

// True if the standard handle h writes into the disk file whose identity
// is id and whose size and last write time are key. GetFileInformationByHandle
// tells; where it refuses (Wine's handles for the descriptors a POSIX shell
// passed on), the 128-bit file id stands in for the index, and since those
// handles tell no volume, the size and last write time for the volume.
bool writesInto(HANDLE h, const FileId& id, const ListingKey& key) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || win::calls.GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (win::calls.GetFileInformationByHandle(h, &info)) return idOf(info).isSameAs(id);
  FILE_ID_INFO fileId;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!win::calls.GetFileInformationByHandleEx(h, FileIdInfo, &fileId, sizeof fileId) ||
      !win::calls.GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !win::calls.GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  std::uint64_t low;
  std::uint64_t high;
  static_assert(sizeof fileId.FileId.Identifier == 16, "a 128-bit file id");
  std::memcpy(&low, fileId.FileId.Identifier, 8);
  std::memcpy(&high, fileId.FileId.Identifier + 8, 8);
  if (high != 0 || low != id.index) return false;
  if (fileId.VolumeSerialNumber != 0) return fileId.VolumeSerialNumber == id.volume;
  const ListingKey shown{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                         static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart), true};
  return shown.mayBeSameAs(key);
}

}  // namespace

// A handle that another program holds on a table has kept openExclusive
// from opening it, by its share mode; a standard handle that no share mode
// guards (Wine's, started from a POSIX shell, say) is told by its identity.
bool OutFile::isStandardStream() const {
  if (!isOpen() || !id_.known) return false;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (writesInto(win::calls.GetStdHandle(which), id_, key_)) return true;
  }
  return false;
}


namespace {

constexpr DWORD kCopyChunk = 64 * 1024;

// Copies size bytes from the start of from to the start of to; where
// stoppable, a stop requested ends it after the chunk in flight (false).
bool copyContents(HANDLE from, HANDLE to, std::uint64_t size, Failure& failure, bool stoppable = false) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!win::calls.SetFilePointerEx(from, start, nullptr, FILE_BEGIN) ||
      !win::calls.SetFilePointerEx(to, start, nullptr, FILE_BEGIN)) {
    failure = lastFailure();
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  std::uint64_t done = 0;
  while (done < size) {
    if (stoppable && stopRequested()) return false;
    const DWORD want = size - done < kCopyChunk ? static_cast<DWORD>(size - done) : kCopyChunk;
    DWORD got = 0;
    if (!win::calls.ReadFile(from, buffer.get(), want, &got, nullptr) || got == 0) {
      failure = got == 0 ? Failure::system(ERROR_HANDLE_EOF) : lastFailure();
      return false;
    }
    if (!sys::writeAll(fromHandle(to), buffer.get(), got, failure)) return false;
    done += got;
  }
  return true;
}

// A temporary file in dir that the system deletes when its handle closes,
// however the process ends.
HANDLE scratchFileIn(const std::wstring& dir) {
  wchar_t name[MAX_PATH + 1];
  if (dir.empty() || dir.size() > MAX_PATH - 14 || win::calls.GetTempFileNameW(dir.c_str(), L"kst", 0, name) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = win::calls.CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) win::calls.DeleteFileW(name);
  return h;
}


}  // namespace

// Nothing to keep for an empty file or a device. The bytes go to the
// temporary folder, or where that has no room (or none at all) to the
// tables' own folder, the working directory; only the latter's failure is
// the run's. The table's own handle reads them, so no name is needed.
bool OutFile::saveContents(SavedContents& saved) {
  saved = SavedContents();
  if (!isOpen() || !regular_) return true;
  LARGE_INTEGER size;
  if (!win::calls.GetFileSizeEx(toHandle(handle_.get()), &size)) {
    failure_ = lastFailure();
    return false;
  }
  if (size.QuadPart == 0) return true;
  saved.size_ = static_cast<std::uint64_t>(size.QuadPart);
  const auto keepIn = [&](const std::wstring& dir) {
    OwnedHandle scratch(fromHandle(scratchFileIn(dir)));
    if (!scratch.isOpen()) {
      failure_ = lastFailure();
      return false;
    }
    if (!copyContents(toHandle(handle_.get()), toHandle(scratch.get()), saved.size_, failure_, true)) return false;
    saved.scratch_ = std::move(scratch);
    saved.state_ = SavedContents::State::kKept;
    return true;
  };
  wchar_t tempDir[MAX_PATH + 1];
  const DWORD length = win::calls.GetTempPathW(MAX_PATH + 1, tempDir);
  if (length > 0 && length <= MAX_PATH && keepIn(std::wstring(tempDir, length))) return true;
  // A stop is the caller's to take: no more is tried.
  if (stopRequested()) return false;
  return keepIn(L".");
}

bool SavedContents::restoreInto(OutFile& file, Failure& failure) {
  if (state_ == State::kNothingToKeep) return file.truncate();
  if (state_ != State::kKept || !copyContents(toHandle(scratch_.get()), toHandle(file.handle_.get()), size_, failure)) {
    return false;
  }
  if (!sys::setLength(file.handle_.get(), size_, failure)) return false;
  file.written_ = size_;
  return true;
}

namespace {

// The file at path opened for reading, or INVALID_HANDLE_VALUE. Without
// FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; devices (pipes,
// and CON or NUL reached by a classic path) open but are not disk files and
// are refused by the caller. Shared for everything, so that converting a
// folder never keeps another program from writing, renaming or deleting a
// file in it.
HANDLE openForReading(const wchar_t* path) {
  return win::calls.CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

InFile InFile::opened(std::intptr_t handle) {
  // Only disk files tell their volume and index; this one call both refuses
  // anything else and says which file was opened.
  OwnedHandle file(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!win::calls.GetFileInformationByHandle(toHandle(handle), &info)) {
    return InFile(Failure::of(Failure::Kind::kNotAFile));
  }
  return InFile(std::move(file), idOf(info), joined(info.nFileSizeHigh, info.nFileSizeLow));
}

InFile InFile::open(const NativeString& path) {
  const HANDLE h = openForReading(path.c_str());
  if (h == INVALID_HANDLE_VALUE) return InFile(lastFailureOf());
  return opened(fromHandle(h));
}

// An oplock's break is waited for by every open (CreateFileW has no way
// around it), ahead of the run or not. Ahead, the path is put together in a
// block of the C library's, which fails with a null rather than a throw.
InFile InFile::open(const Directory& directory, const NativeString& name, For purpose) {
  if (purpose == For::kTheRun) return open(directory.path_ + name);
  const JoinedPath path = joinedPath(directory.path_, name);
  if (path == nullptr) return InFile(Failure::system(ERROR_NOT_ENOUGH_MEMORY));
  const HANDLE h = openForReading(path.get());
  if (h == INVALID_HANDLE_VALUE) return InFile(lastFailure());
  return opened(fromHandle(h));
}

bool isWantOfHandles(const Failure& failure) {
  return failure.kind == Failure::Kind::kSystem &&
         (failure.code == ERROR_TOO_MANY_OPEN_FILES || failure.code == ERROR_NO_SYSTEM_RESOURCES);
}

// A process may hold millions of handles.
std::size_t handlesLeft() { return kNoHandleLimit; }

}  // namespace kestrum::platform
