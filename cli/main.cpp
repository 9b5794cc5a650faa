// Kestrum: converts the .adb animation databases of a directory into CSV tables.
#include <exception>

#include "cli/cli.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Where no exception can be thrown or caught (memory too short even for
  // one), the run still ends with its own status, never in abort().
  std::set_terminate(kestrum::endOnTerminate);
  const bool startedUp = kestrum::platform::startUp();
  // Ctrl+C and its kin end a run at a line's end, not in the middle of one.
  kestrum::platform::catchStopRequests();
  int status;
  {
    kestrum::platform::Console console;
    // Nothing escapes: an uncaught exception would end in abort(), whose
    // status on Windows is 3, the one for a table that cannot be created.
    try {
      status = kestrum::runKestrum(startedUp, kestrum::platform::commandLine(argc, argv), console);
    } catch (...) {
      status = kestrum::reportUncaught(console);
    }
  }
  // The tables are closed, whole line by whole line: the process now ends as
  // the request would have ended it, so that a shell knows.
  if (kestrum::platform::settleStopRequests()) kestrum::platform::endAsRequested();
  return status;
}
