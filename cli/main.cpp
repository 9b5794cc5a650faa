// Kestrum: converts the .adb animation databases of a directory into CSV tables.
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const bool startedUp = kestrum::platform::startUp();
  kestrum::platform::Console console;
  return kestrum::runKestrum(startedUp, kestrum::platform::commandLine(argc, argv), console);
}
