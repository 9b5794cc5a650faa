// The only interface to the operating system. Everything above this header is
// plain C++ and does not know which system it runs on.
#ifndef KESTRUM_PLATFORM_PLATFORM_H
#define KESTRUM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::platform {

// Line end of text output on this system (tables and console alike).
extern const std::string_view kNewline;
// Directory separator appended to the directory argument and joined with file names.
extern const char kSeparator;

// Process-wide set-up made once at start-up; false if it failed.
bool startUp();

// A file written by whole lines, each handed to the system in one call.
// Move-only; an owned handle is closed on destruction.
class OutFile {
 public:
  OutFile() = default;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  // Creates the file, or empties it if it exists. isOpen() tells whether that worked.
  static OutFile create(const std::string& name);
  // The process's standard output and error streams; never closed by this object.
  static OutFile standardOutput();
  static OutFile standardError();

  bool isOpen() const { return handle_ != kNoHandle; }
  // Writes all bytes; false if the system did not take them all.
  bool write(const char* data, std::size_t size);
  // Releases the handle; false if the system reported an error on closing.
  bool close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  OutFile(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}

  std::intptr_t handle_ = kNoHandle;
  bool owned_ = false;
};

// A regular file opened read-only in binary mode. Move-only; closed on destruction.
class InFile {
 public:
  InFile() = default;
  InFile(InFile&& other) noexcept;
  InFile& operator=(InFile&& other) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  // Opens path for reading. Anything that is not a regular file (a directory,
  // a device, a pipe) is refused without blocking.
  static InFile open(const std::string& path);

  bool isOpen() const { return handle_ != kNoHandle; }
  // Reads up to size bytes and returns how many arrived; fewer only at the end
  // of the file or on a read error, which failed() then tells.
  std::size_t read(void* data, std::size_t size);
  bool failed() const { return failed_; }
  void close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit InFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
  bool failed_ = false;
};

// Appends the name of every entry of the directory dirPath (which ends in
// kSeparator) to names, without any directory part. False if dirPath does not
// name a directory that can be listed.
bool listDirectory(const std::string& dirPath, std::vector<std::string>& names);

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_PLATFORM_H
