// Appends to a shared library the 512 bytes by which DuckDB knows a
// loadable extension: eight fields of 32 bytes, written last to first (the
// magic value "4", the platform, the C API version, the extension's
// version, the ABI "C_STRUCT", three left empty), then 256 bytes of
// signature, none here (DuckDB loads such an extension where unsigned ones
// are allowed).
//   append_metadata FILE PLATFORM CAPI_VERSION EXTENSION_VERSION
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: append_metadata FILE PLATFORM CAPI_VERSION EXTENSION_VERSION\n");
    return 2;
  }
  char footer[512] = {};
  // Field i (0 to 7) at 32 * (7 - i): the reader takes them in reverse.
  const char* fields[8] = {"4", argv[2], argv[3], argv[4], "C_STRUCT", "", "", ""};
  for (int i = 0; i < 8; ++i) {
    const std::size_t length = std::strlen(fields[i]);
    if (length > 32) {
      std::fprintf(stderr, "append_metadata: %s is longer than 32 bytes\n", fields[i]);
      return 2;
    }
    std::memcpy(footer + 32 * (7 - i), fields[i], length);
  }
  std::FILE* file = std::fopen(argv[1], "ab");
  if (file == nullptr || std::fwrite(footer, 1, sizeof footer, file) != sizeof footer || std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
