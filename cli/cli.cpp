#include "cli/cli.h"

#include <exception>
#include <new>
#include <string>

#include "export/unpack.h"
#include "platform/platform.h"

namespace kestrum {

namespace {

// The usage text as users and their scripts know it, spelling included.
const std::string_view kUsageLines[] = {
    "Animation database utilies v0.4",
    "Usage: Kestrum.exe <command> <adb path>",
    "Commands are:",
    "u - unpack animation from .adb files to adb.txt",
    "p - pack animation from adb.txt to .adb",
    "",
    "Supported eror codes:",
    "0 - Success, 1 - MFC initialization failed,2 - Error unpacking adb",
    "3 - Can't create output, 4 - Cant open input, 5 - Can't open adb, 6 - Error int test.txt",
    "",
    "Kestrum converts .adb animation databases into CSV tables.",
    "Free software under the MIT License; see README.md.",
    "",
};

}  // namespace

platform::NativeString formAdbPath(platform::NativeStringView argument) {
  platform::NativeString path(argument);
  if (path.empty() || path.back() != platform::kSeparator) path.push_back(platform::kSeparator);
  return path;
}

int printUsage(platform::Console& console) {
  for (const std::string_view line : kUsageLines) console.printLine(line);
  return kSuccess;
}

int runPack() { return kSuccess; }

int reportUncaught(platform::Console& console) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    console.printError("Fatal Error: out of memory");
  } catch (const std::exception& e) {
    try {
      console.printError(std::string("Fatal Error: ") + e.what());
    } catch (...) {
      console.printError("Fatal Error: unexpected failure");
    }
  } catch (...) {
    console.printError("Fatal Error: unexpected failure");
  }
  return kInternalError;
}

int runKestrum(bool startedUp, const std::vector<platform::NativeString>& args, platform::Console& console) {
  if (!startedUp) {
    console.printError("Fatal Error: MFC initialization failed");
    return kStartUpFailed;
  }
  if (args.size() != 3) return printUsage(console);
  const platform::NativeString adbPath = formAdbPath(args[2]);
  switch (args[1].empty() ? '\0' : args[1][0]) {
    case 'u':
    case 'U':
      return unpackDirectory(adbPath, console);
    case 'p':
    case 'P':
      return runPack();
    default:
      return printUsage(console);
  }
}

}  // namespace kestrum
