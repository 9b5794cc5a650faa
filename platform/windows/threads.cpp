// Win32 implementation of the threads: the system's own, with no runtime
// library of threads between.
#include "platform/windows/calls.h"
#include "platform/windows/results.h"

#include <new>

#include "platform/threads.h"

namespace kestrum::platform {

// The helpers that every Windows source shares (platform/windows/).
using namespace win;

// What a new thread begins with.
struct ThreadStart {
  // Has the signature CreateThread calls for and gets the Thread itself as its parameter, so that
  // object must stay where it is until the thread has ended.
  static DWORD WINAPI begin(void* thread) {
    Thread::run(*static_cast<Thread*>(thread));
    return 0;
  }
};

namespace {

static_assert(sizeof(HANDLE) <= sizeof(SystemObject), "a thread fits its storage");
static_assert(sizeof(SRWLOCK) <= sizeof(SystemObject), "a mutex fits its storage");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(SystemObject), "a condition fits its storage");

// Valid only once start has made a handle in the storage; the joins check started_ first.
HANDLE* threadIn(SystemObject& object) { return std::launder(reinterpret_cast<HANDLE*>(object.bytes)); }
SRWLOCK* lockIn(SystemObject& object) { return std::launder(reinterpret_cast<SRWLOCK*>(object.bytes)); }
CONDITION_VARIABLE* conditionIn(SystemObject& object) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(object.bytes));
}

}  // namespace

// FILETIME counts units of 100 ns: 5,000,000 kernel and 15,000,000 user ticks give 2.0 seconds. A
// failed query gives 0.
double threadCpuSeconds() {
  FILETIME created, ended, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) { return static_cast<double>(joined(t.dwHighDateTime, t.dwLowDateTime)); };
  return (ticks(kernel) + ticks(user)) / 1e7;
}

bool Thread::start(void (*work)(void*), void* argument) {
  // Stored before the thread is made, since it may run before CreateThread returns.
  work_ = work;
  argument_ = argument;
  const HANDLE thread =
      ::CreateThread(nullptr, kStackSize, &ThreadStart::begin, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  new (handle_.bytes) HANDLE(thread);
  started_ = true;
  return true;
}

// Does nothing for a thread that never started or was already joined, so the handle is closed
// once.
void Thread::join() {
  if (!started_) return;
  ::WaitForSingleObject(*threadIn(handle_), INFINITE);
  ::CloseHandle(*threadIn(handle_));
  started_ = false;
}

void Thread::joinCancellingCalls() {
  if (!started_) return;
  // A cancel that comes between two calls cancels nothing: asked again
  // until the thread has ended.
  const HANDLE thread = *threadIn(handle_);
  do {
    ::CancelSynchronousIo(thread);
  } while (::WaitForSingleObject(thread, 10) == WAIT_TIMEOUT);
  // The thread has ended, so this wait returns at once; it closes the handle and clears started_.
  join();
}

Mutex::Mutex() { new (object_.bytes) SRWLOCK(SRWLOCK_INIT); }
Mutex::~Mutex() = default;
// An SRW lock is not recursive: a thread that locks it twice blocks itself.
void Mutex::lock() { ::AcquireSRWLockExclusive(lockIn(object_)); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(lockIn(object_)); }

Condition::Condition() { new (object_.bytes) CONDITION_VARIABLE(CONDITION_VARIABLE_INIT); }
Condition::~Condition() = default;
// Gives up the mutex while asleep and holds it again on return. Wake-ups can be spurious, so the
// caller must test its condition again. The final 0 means exclusive mode, as lock takes it.
void Condition::wait(Locked& locked) {
  ::SleepConditionVariableSRW(conditionIn(object_), lockIn(locked.mutex().object_), INFINITE, 0);
}
void Condition::tellOne() { ::WakeConditionVariable(conditionIn(object_)); }
void Condition::tellAll() { ::WakeAllConditionVariable(conditionIn(object_)); }

}  // namespace kestrum::platform
