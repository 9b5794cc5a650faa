// Win32 implementation of the process: start-up, stop requests, the wide
// command line and the working directory.
#include "platform/windows/calls.h"
#include "platform/windows/stop_request.h"
#include "platform/windows/text.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.h"

#ifdef __MINGW32__
// The MinGW start-up code must not expand wildcards in the arguments (it
// still splits the narrow command line, which is not used).
extern "C" {
int _dowildcard = 0;
}
#endif

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

namespace {

// The status Windows gives a program that Ctrl+C ends (STATUS_CONTROL_C_EXIT).
constexpr UINT kStoppedByControlC = 0xC000013Au;

// Set by the run once it is at a line's end after a stop request.
HANDLE stopReached = nullptr;
// The thread that brought the first request, which the run lets end before
// it ends the process: a process ended while one of its threads is on its
// way out can be killed outright instead (Wine's server does so).
std::atomic<HANDLE> requestThread{nullptr};
// Set once the run has told how it ended (settleStopRequests).
std::atomic<bool> settled{false};

}  // namespace

// Runs on a thread of its own that the system makes for the request, and
// returns at once, so that a second request is told too (a console delivers
// one at a time): that one ends the process at once, whatever the run is
// waiting for, as build tools do. A closing window ends the process as soon
// as this returns, so for it this waits (the system allows a few seconds)
// until the run is at a line's end, and ends the process itself. A request
// that comes after the run has told how it ended is not taken.
BOOL WINAPI win::noteStopRequest(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  if (settled.load()) {
    if (stopRequested()) ::TerminateProcess(::GetCurrentProcess(), kStoppedByControlC);
    return TRUE;
  }
  HANDLE self = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
  requestThread.store(self);
  int none = 0;
  if (!stop_flag::requested.compare_exchange_strong(none, static_cast<int>(event) + 1, std::memory_order_relaxed)) {
    ::TerminateProcess(::GetCurrentProcess(), kStoppedByControlC);
  }
  if (event == CTRL_CLOSE_EVENT) {
    ::WaitForSingleObject(stopReached, INFINITE);
    ::ExitProcess(kStoppedByControlC);
  }
  return TRUE;
}

bool startUp() { return true; }


std::atomic<int> stop_flag::requested{0};

void catchStopRequests() {
  stopReached = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopReached != nullptr) ::SetConsoleCtrlHandler(win::noteStopRequest, TRUE);
}

bool settleStopRequests() {
  static int answer = -1;  // the run's own thread only
  if (answer < 0) {
    settled.store(true);
    answer = stopRequested() ? 1 : 0;
  }
  return answer == 1;
}

void endAsRequested() {
  // A closing window's request thread waits for this, and ends the process
  // itself; any other has returned, and is let end first.
  ::SetEvent(stopReached);
  if (const HANDLE thread = requestThread.load()) ::WaitForSingleObject(thread, 2000);
  ::ExitProcess(kStoppedByControlC);
}

std::vector<NativeString> commandLine(int argc, char** argv) {
  std::vector<NativeString> args;
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    args.assign(wide, wide + count);
    ::LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.push_back(wideText(argv[i]));
  return args;
}

NativeString workingDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return NativeString();
  std::wstring path(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return NativeString();
  path.resize(length);
  return path;
}

std::string environmentValue(const char* name) {
  const std::wstring wide = wideText(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::string();
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (length == 0 || length >= size) return std::string();
  value.resize(length);
  return ansiText(value);
}

}  // namespace kestrum::platform
