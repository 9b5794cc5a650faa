// Kestrum: converts the .adb animation databases of a directory into CSV tables.
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const bool startedUp = kestrum::platform::startUp();
  kestrum::platform::OutFile out = kestrum::platform::OutFile::standardOutput();
  kestrum::platform::OutFile err = kestrum::platform::OutFile::standardError();
  kestrum::Console console{kestrum::LineSink(out), kestrum::LineSink(err)};
  return kestrum::runKestrum(startedUp, kestrum::platform::commandLine(argc, argv), console);
}
