// POSIX implementation of the threads.
#include <limits.h>
#include <pthread.h>
#include <time.h>

#include <csignal>
#include <cstddef>
#include <new>

#include "platform/threads.h"

namespace kestrum::platform {

// What a new thread begins with.
struct ThreadStart {
  // The pthread entry point: the pointer is the Thread that start passed as this, so that object
  // must stay in place until the thread is joined.
  static void* begin(void* thread) {
    Thread::run(*static_cast<Thread*>(thread));
    return nullptr;
  }
};

namespace {

static_assert(sizeof(pthread_t) <= sizeof(SystemObject) && alignof(pthread_t) <= alignof(SystemObject),
              "a thread fits its storage");
static_assert(sizeof(pthread_mutex_t) <= sizeof(SystemObject) && alignof(pthread_mutex_t) <= alignof(SystemObject),
              "a mutex fits its storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(SystemObject) && alignof(pthread_cond_t) <= alignof(SystemObject),
              "a condition fits its storage");

// The bytes hold a pthread_t only once start has placed one there; launder makes the pointer valid
// for that object rather than for the byte array.
pthread_t* threadIn(SystemObject& object) { return std::launder(reinterpret_cast<pthread_t*>(object.bytes)); }
pthread_mutex_t* mutexIn(SystemObject& object) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(object.bytes));
}
pthread_cond_t* conditionIn(SystemObject& object) {
  return std::launder(reinterpret_cast<pthread_cond_t*>(object.bytes));
}

}  // namespace

double threadCpuSeconds() {
  timespec now{};
  // A failed reading gives 0, which looks the same as no time used. Otherwise 2 s and 500000000 ns
  // come out as 2.5.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool Thread::start(void (*work)(void*), void* argument) {
  // Both are stored before pthread_create, since the new thread may read them through run before
  // that call returns.
  work_ = work;
  argument_ = argument;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  // Refused (EINVAL: below what this system allows) leaves its default.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  static_cast<void>(::pthread_attr_setstacksize(&attributes, kStackSize < minimum ? minimum : kStackSize));
  // The new thread takes this one's signal mask: every signal blocked.
  sigset_t all;
  sigset_t before;
  // The mask is inherited at creation, so signals are blocked before pthread_create and the
  // caller's own mask is put back after it, whether or not a thread came of it.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t* thread = new (handle_.bytes) pthread_t();
  // Only a successful creation sets started_, so after a failure join, and with it the destructor,
  // has nothing to wait for.
  started_ = ::pthread_create(thread, &attributes, &ThreadStart::begin, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  return started_;
}

void Thread::join() {
  if (!started_) return;
  ::pthread_join(*threadIn(handle_), nullptr);
  // A thread may be joined only once; clearing this lets the destructor follow an explicit join.
  started_ = false;
}

void Thread::joinCancellingCalls() { join(); }

Mutex::Mutex() { new (object_.bytes) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
Mutex::~Mutex() { ::pthread_mutex_destroy(mutexIn(object_)); }
void Mutex::lock() { ::pthread_mutex_lock(mutexIn(object_)); }
void Mutex::unlock() { ::pthread_mutex_unlock(mutexIn(object_)); }

Condition::Condition() { new (object_.bytes) pthread_cond_t(PTHREAD_COND_INITIALIZER); }
Condition::~Condition() { ::pthread_cond_destroy(conditionIn(object_)); }
// The caller must hold the mutex through locked. It is held again on return, so the destructor of
// locked still has a lock to release.
void Condition::wait(Locked& locked) { ::pthread_cond_wait(conditionIn(object_), mutexIn(locked.mutex().object_)); }
void Condition::tellOne() { ::pthread_cond_signal(conditionIn(object_)); }
void Condition::tellAll() { ::pthread_cond_broadcast(conditionIn(object_)); }

}  // namespace kestrum::platform
