// The console's request to stop, where the Windows sources take it
// (platform/windows/process.cpp) and where a build for the tests makes one
// (platform/windows/faults.cpp).
#ifndef KESTRUM_PLATFORM_WINDOWS_STOP_REQUEST_H
#define KESTRUM_PLATFORM_WINDOWS_STOP_REQUEST_H

#include "platform/windows/calls.h"

namespace kestrum::platform::win {

// The console's request to stop, as Ctrl+C or Ctrl+Break makes it
// (platform/windows/process.cpp); a build for the tests makes one itself.
BOOL WINAPI noteStopRequest(DWORD event);

}  // namespace kestrum::platform::win

#endif  // KESTRUM_PLATFORM_WINDOWS_STOP_REQUEST_H
