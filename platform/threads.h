// Threads of the system's own (POSIX threads, Win32 threads), for work that
// goes on beside the run's own thread, and what they share it with: a mutex
// and a condition to wait on.
//
// Not std::thread, std::mutex and std::condition_variable: MinGW-w64's GCC
// in its win32 thread model (Debian's x86_64-w64-mingw32-g++, whose default
// that model is) has none of them, and its posix model brings winpthreads
// into Kestrum.exe; these build with either and with MSVC, over the Win32
// calls alone. They also start with every signal blocked, which std::thread
// cannot ask for.
#ifndef KESTRUM_PLATFORM_THREADS_H
#define KESTRUM_PLATFORM_THREADS_H

#include <cstddef>

namespace kestrum::platform {

// The stack of each thread: enough for opening a file and reading into a
// buffer that it is given, a few frames deep, and far less than a system's
// default (8 MiB on Linux) multiplied by every thread. Never below the
// system's own minimum.
inline constexpr std::size_t kStackSize = 256 * 1024;

// The processor time the calling thread has used, in seconds (user and
// system): what a wait does not add to, as the time on a clock does.
double threadCpuSeconds();

// Storage for a system object of its own kind, in place.
struct alignas(16) SystemObject {
  unsigned char bytes[64];
};

// A thread that runs one function. On POSIX it starts with every signal
// blocked, so that a stop request always reaches the run's own thread. It is
// joined before it goes: no thread outlives its owner. Not copied or moved.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  // Starts work(argument) on a thread of its own, with a stack of
  // kStackSize; false if the system cannot start one (the work is then not
  // done).
  [[nodiscard]] bool start(void (*work)(void*), void* argument);
  // Waits for the work to end; nothing if none was started.
  void join();
  // The same, cancelling meanwhile whatever call of the thread's waits for
  // storage, where the system can (Windows: CancelSynchronousIo, so that a
  // share that stalls holds up no ending). POSIX cannot: a kernel ends no
  // thread inside a file system's call, so the call in hand is waited for.
  void joinCancellingCalls();

 private:
  // What the new thread runs: work_(argument_).
  static void run(Thread& thread) { thread.work_(thread.argument_); }
  friend struct ThreadStart;

  void (*work_)(void*) = nullptr;
  void* argument_ = nullptr;
  SystemObject handle_{};
  bool started_ = false;
};

// A mutex that the threads of one process share. Not copied or moved.
class Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();
  void lock();
  void unlock();

 private:
  friend class Condition;
  SystemObject object_;
};

// Holds a mutex for as long as it lives.
class Locked {
 public:
  explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { mutex_.unlock(); }
  Mutex& mutex() { return mutex_; }

 private:
  Mutex& mutex_;
};

// A condition that threads wait on, under a mutex, until another tells them
// that something changed. Not copied or moved.
class Condition {
 public:
  Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition();
  // Lets go of the mutex held by locked until told (or woken for no reason:
  // the caller looks again), and holds it again.
  void wait(Locked& locked);
  // Wakes one thread that waits, or every one.
  void tellOne();
  void tellAll();

 private:
  SystemObject object_;
};

}  // namespace kestrum::platform

#endif  // KESTRUM_PLATFORM_THREADS_H
