// Kestrum: converts the .adb animation databases of a directory into CSV tables.
#include <exception>

#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Where no exception can be thrown or caught (memory too short even for
  // one), the run still ends with its own status, never in abort().
  std::set_terminate(kestrum::endOnTerminate);
  const bool startedUp = kestrum::platform::startUp();
  kestrum::platform::Console console;
  // Nothing escapes: an uncaught exception would end in abort(), whose
  // status on Windows is 3, the one for a table that cannot be created.
  try {
    return kestrum::runKestrum(startedUp, kestrum::platform::commandLine(argc, argv), console);
  } catch (...) {
    return kestrum::reportUncaught(console);
  }
}
