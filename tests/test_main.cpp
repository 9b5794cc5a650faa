// Test entry. The end-to-end tests run the executable named by
//   --kestrum=PATH     (default: the one built beside these tests)
//   --launcher=CMD     (for example wine64; default: the build's emulator, if any)
//   --mapper=PATH      (map_and_wait of a Windows build, started by the launcher)
//   --windows          (the executable is a Windows build; implied by a .exe name)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/process_runner.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kestrum::testing::Target& target = kestrum::testing::target();
  target.exe = KESTRUM_DEFAULT_EXE;
  target.launcher = kestrum::testing::emulator();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--kestrum=", 0) == 0) {
      target.exe = arg.substr(std::strlen("--kestrum="));
    } else if (arg.rfind("--launcher=", 0) == 0) {
      target.launcher = arg.substr(std::strlen("--launcher="));
    } else if (arg.rfind("--mapper=", 0) == 0) {
      target.mapper = arg.substr(std::strlen("--mapper="));
    } else if (arg == "--windows") {
      target.windows = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  const std::string exe = target.exe;
  if (exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0) target.windows = true;
  return RUN_ALL_TESTS();
}
