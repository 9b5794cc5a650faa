// Reading ahead: on slow storage (a share, a disk that has not read the
// files lately), while the run converts one file, the next files of the
// listing are opened (and the small ones read) by a pool of threads, so
// that the waits overlap instead of following one another; where inputs
// must be looked up before the tables are emptied, the same threads look
// them up, in listing order. The run takes files in the listing's order and
// writes every line itself.
//
// The scheduler (ReadAheadOf) knows nothing of the system: it asks the work
// of it (look up, open, read, the handles left, the clocks, a block of
// memory, whether a stop was asked for) of its System, which is the
// system's own in the program (SystemWork, resolved at compile time, at no
// cost) and a script in its unit tests, as ninja's builds run over a
// DiskInterface. A System has:
//
//   using File = ...;   an open file or why none: isOpen(), failure(),
//                       size() (told at the open), read(data, size),
//                       atEnd(), failed(), id(); movable
//   FileLookup lookUp(const DirectoryEntry&) noexcept;
//   File open(const DirectoryEntry&, InFile::For);   noexcept for kReadingAhead
//   std::size_t handlesLeft();
//   double now();            seconds on a clock that does not go back
//   double processorNow();   the calling thread's processor seconds
//   void* allocate(std::size_t) noexcept;  void release(void*) noexcept;
//   bool stopRequested();
#ifndef KESTRUM_EXPORT_READ_AHEAD_H
#define KESTRUM_EXPORT_READ_AHEAD_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "adb/byte_source.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/process.h"  // the process's own stop request, the default
#include "platform/threads.h"

namespace kestrum {

// The limits and the rule of reading ahead, whatever the system.
struct ReadAheadRule {
  // How far ahead: files beyond the one in hand, and threads at most. Each
  // file ahead has a buffer of ByteSource::kBufferSize bytes, and so has the
  // file in hand (the slot it was read ahead into, or the run's own buffer
  // for a file the run opened itself).
  static constexpr std::size_t kDepth = 16;
  static constexpr std::size_t kThreads = 16;
  // Threads for the lookups, where inputs must be looked up before the
  // tables are touched: a lookup holds no handle and no buffer, and on a
  // share that keeps no name each is a round trip, so more of them overlap
  // (a folder of 300 inputs at 2 ms a trip gives its first line in some 35
  // ms with 32, some 55 with 16). Those beyond kThreads open no more files
  // at once than the depth allows.
  static constexpr std::size_t kLookupThreads = 32;
  // Handles kept free beside those held ahead, whenever the process has a
  // limit: the run's own open of a file that the threads left to it, the
  // directory that a lookup or an open may need for a moment, and one to
  // spare (a table's, a standard stream's, a library's). Below that many,
  // no thread starts.
  static constexpr std::size_t kSpareHandles = 3;
  // A call of the run's own that waits this long or longer (the time it
  // takes beyond the processor time it uses) tells storage that waits. The
  // threads start only when two files in a row waited so (in their open or
  // in their first read), or two lookups in a row did, not before: a folder
  // on a fast disk (or of one file) costs no thread at all, however slow the
  // processor. The processor's time is asked for only once a call took that
  // long, and then for the next, which decides. A warm disk answers an open
  // in some 10 microseconds and starts nothing; a share, a disk that must
  // seek, or Wine's server (0.6 to 5 ms an open of a large folder, which 16
  // threads make three times as fast) wait longer.
  static constexpr double kSlowSeconds = 0.0002;
};

template <typename System>
class ReadAheadOf : public ReadAheadRule {
 public:
  using File = typename System::File;
  using Opened = OpenedFile<File>;

  // Reads for the run through system, the entries files (of the directory
  // that system reads) in the order of conversion. Only a regular file is
  // opened ahead, as the listing shows it or (where it tells no kind, or
  // the name is a link) a lookup does: a FIFO, a device, a socket or a
  // directory is left to the run, and so is a file under a lease, which is
  // not waited for. Only a file that holds no more than a buffer when it is
  // opened is read ahead, up to its end where that fits; a larger one is
  // read from its start at its turn, so that its rows come from one moment.
  // Whatever fails ahead (an open, a read, memory, a handle) is left to the
  // run, which then meets it itself, or not at all if it never gets that
  // far. The threads throw nothing and allocate nothing through the C++
  // runtime: the buffers are the run's own thread's to allocate.
  // (slowSeconds is kSlowSeconds but where a test wants the threads from the
  // first file on: 0.)
  ReadAheadOf(System system, const std::vector<platform::DirectoryEntry>& files, double slowSeconds = kSlowSeconds)
      : system_(std::move(system)), files_(files), slowSeconds_(slowSeconds), opens_(slowSeconds),
        lookupTimes_(slowSeconds) {}
  // Ends the reading (see end()).
  ~ReadAheadOf() { end(); }
  ReadAheadOf(const ReadAheadOf&) = delete;
  ReadAheadOf& operator=(const ReadAheadOf&) = delete;

  // The inputs marked in wanted (one mark a file) are to be looked up by the
  // run, in listing order: where lookups wait, the threads make them ahead
  // of the run's own lookUp of each, and no more of them once a stop is
  // asked for.
  void lookUpAhead(std::vector<std::uint8_t> wanted);
  // What a lookup of file index found (made now, or ahead, or kept from
  // before: each file is looked up once a run). Waits while a thread is
  // looking it up.
  [[nodiscard]] platform::FileLookup lookUp(std::size_t index);

  // File index of files, as any reader opens it: ahead by a thread, or now
  // (the run's own open, whose failure is the run's to tell), with its first
  // bytes read (all of them if a read said that it ended). Taken in order,
  // once each; waits while a thread is opening or reading it. The bytes of
  // the file taken before are given up. An open of the run's own that fails
  // for want of handles while files are held ahead ends the reading ahead
  // and is made once more: only that open's failure counts.
  [[nodiscard]] Opened take(std::size_t index);

  // Ends the reading for good: every thread is joined (on Windows its call
  // in hand cancelled first; elsewhere that call is waited for) and every
  // file opened ahead is closed. Later files are the run's to open.
  void end();

  // True while threads read ahead (for the tests).
  bool reading() const { return threadCount_ > 0; }
  // How many files the reading ahead may hold open at once (0 until it
  // starts; for the tests).
  std::size_t depth() const { return depth_; }

 private:
  enum class State : std::uint8_t { kFree, kReading, kReady };
  struct Slot {
    State state = State::kFree;
    Opened opened;
  };
  struct FreeBlock {
    void operator()(unsigned char* block) const { System::release(block); }
  };
  // Decides from the run's own calls whether storage waits: a call that
  // took long makes the next one timed on the processor too, and that one,
  // if it waited as long beyond the processor time it took, decides.
  class WaitDetector {
   public:
    explicit WaitDetector(double slowSeconds) : slowSeconds_(slowSeconds) {}
    // Before the calls: the processor's time now, where it is to be asked
    // for (a call before took long); else 0.
    double processorNow(const System& system) const { return suspect_ ? system.processorNow() : 0; }
    // True if the calls just made (each of them took wall seconds on the
    // clock; processorNow() was asked before them) tell storage that waits:
    // one of them took long, and beyond the processor time they took.
    bool waits(const System& system, const double* wall, std::size_t calls, double processorBefore) {
      const bool asked = suspect_;
      const double processor = asked ? system.processorNow() - processorBefore : 0;
      double total = 0;
      bool slow = false;
      for (std::size_t i = 0; i < calls; ++i) {
        total += wall[i];
        slow = slow || wall[i] >= slowSeconds_;
      }
      suspect_ = slow;
      return asked && slow && total - processor >= slowSeconds_;
    }

   private:
    double slowSeconds_;
    bool suspect_ = false;
  };

  static void work(void* self) { static_cast<ReadAheadOf*>(self)->readAhead(); }
  void readAhead();
  // Starts the threads, as deep as the handles that the process may still
  // open allow: opening from file first on, and first making the lookups
  // still wanted.
  void start(std::size_t first);
  // The file at index opened ahead of the run into opened (read into the
  // buffer of its slot), or nothing; nothing is thrown, no lock held.
  void openAhead(std::size_t index, Opened& opened) noexcept;
  // The file at index opened for the run, as any reader opens it, and its
  // first bytes read into the run's own buffer; timing says how long the
  // open and the read took.
  Opened openForTheRun(std::size_t index, double* timing);
  Slot& slotOf(std::size_t index) { return slots_[index % (depth_ + 1)]; }
  unsigned char* bufferOf(std::size_t index) const {
    return buffers_.get() + index % (depth_ + 1) * ByteSource::kBufferSize;
  }
  // Under mutex_: a lookup is there for a thread to claim.
  bool lookupClaimable() {
    while (nextLookup_ < lookupEnd_ && wanted_[nextLookup_] == 0) ++nextLookup_;
    return nextLookup_ < lookupEnd_ && !system_.stopRequested();
  }
  // Under mutex_: the next file may be opened ahead (the run has taken its
  // first file, so the tables hold their header lines; every wanted lookup
  // is made; it is within the depth).
  bool openClaimable() const {
    return opensAllowed_ && next_ < files_.size() && next_ < taken_ + depth_ && nextLookup_ >= lookupEnd_ &&
           lookupsInFlight_ == 0;
  }

  System system_;
  const std::vector<platform::DirectoryEntry>& files_;
  const double slowSeconds_;
  platform::Mutex mutex_;
  platform::Condition room_;   // a thread may claim the next lookup or file
  platform::Condition ready_;  // a lookup or a file the run waits for is ready
  std::size_t depth_ = 0;      // files ahead of the one in hand; 0 until the threads start
  Slot slots_[kDepth + 1];     // file i in slot i % (depth_ + 1): the one in hand and those ahead
  std::unique_ptr<unsigned char, FreeBlock> buffers_;  // a buffer a slot
  std::unique_ptr<unsigned char[]> ownBuffer_;         // the first bytes of a file the run opens
  std::size_t next_ = 0;   // the next file that no thread or the run has claimed
  std::size_t taken_ = 0;  // the next file the run takes
  // Lookups: one a file once inputs are to be looked up (else none), each
  // wanted one made once and kept; those before nextLookup_ are claimed (or
  // not wanted), none at or past lookupEnd_ (one past the last wanted).
  std::vector<platform::FileLookup> lookups_;
  std::vector<std::uint8_t> wanted_;
  std::vector<std::uint8_t> lookedUp_;
  std::size_t nextLookup_ = 0;
  std::size_t lookupEnd_ = 0;
  std::size_t lookupsInFlight_ = 0;  // claimed by a thread, not yet made
  bool ending_ = false;
  bool ended_ = false;  // for good: no thread starts again
  // No file is opened ahead before the run takes its first: until then the
  // tables are checked and emptied, and an input that is a table, seen
  // through a view that shows no identity, would be read half emptied.
  bool opensAllowed_ = false;
  WaitDetector opens_;
  WaitDetector lookupTimes_;
  platform::Thread threads_[kLookupThreads];
  std::size_t threadCount_ = 0;
};

template <typename System>
void ReadAheadOf<System>::end() {
  ended_ = true;
  if (threadCount_ == 0) return;
  {
    platform::Locked locked(mutex_);
    ending_ = true;
    room_.tellAll();
  }
  for (std::size_t i = 0; i < threadCount_; ++i) threads_[i].joinCancellingCalls();
  threadCount_ = 0;
  for (Slot& slot : slots_) {
    slot.opened = Opened{};
    slot.state = State::kFree;
  }
  buffers_.reset();
  depth_ = 0;
}

template <typename System>
void ReadAheadOf<System>::start(std::size_t first) {
  if (ended_ || threadCount_ > 0 || first >= files_.size()) return;
  // Reading ahead is a help, never a need: whatever it cannot have (handles
  // enough, memory, a thread) leaves the run to read for itself, for good.
  ended_ = true;
  std::size_t depth = std::min(kDepth, files_.size() - first);
  const std::size_t left = system_.handlesLeft();
  if (left != platform::kNoHandleLimit) {
    if (left <= kSpareHandles) return;
    depth = std::min(depth, left - kSpareHandles);
  }
  buffers_.reset(static_cast<unsigned char*>(system_.allocate((depth + 1) * ByteSource::kBufferSize)));
  if (buffers_ == nullptr) return;
  bool lookups = false;
  {
    platform::Locked locked(mutex_);
    depth_ = depth;
    next_ = std::max(next_, first);
    lookups = lookupClaimable();
  }
  // Lookups hold no handle: as many threads as there may be, for them.
  const std::size_t wanted = lookups ? kLookupThreads : std::min(kThreads, depth);
  while (threadCount_ < wanted && threads_[threadCount_].start(&ReadAheadOf::work, this)) ++threadCount_;
  if (threadCount_ == 0) {
    buffers_.reset();
    depth_ = 0;
    return;
  }
  ended_ = false;
}

template <typename System>
void ReadAheadOf<System>::readAhead() {
  platform::Locked locked(mutex_);
  for (;;) {
    while (!ending_ && !lookupClaimable() && !openClaimable()) room_.wait(locked);
    if (ending_) return;
    if (lookupClaimable()) {
      const std::size_t index = nextLookup_++;
      ++lookupsInFlight_;
      mutex_.unlock();
      const platform::FileLookup found = system_.lookUp(files_[index]);
      mutex_.lock();
      lookups_[index] = found;
      lookedUp_[index] = 1;
      --lookupsInFlight_;
      ready_.tellAll();
      // The last lookup lets the opens begin.
      if (nextLookup_ >= lookupEnd_ && lookupsInFlight_ == 0) room_.tellAll();
      continue;
    }
    const std::size_t index = next_++;
    slotOf(index).state = State::kReading;
    mutex_.unlock();
    Opened opened;
    openAhead(index, opened);
    mutex_.lock();
    Slot& slot = slotOf(index);
    slot.opened = std::move(opened);
    slot.state = State::kReady;
    if (index == taken_) ready_.tellAll();
  }
}

template <typename System>
void ReadAheadOf<System>::openAhead(std::size_t index, Opened& opened) noexcept {
  const platform::DirectoryEntry& entry = files_[index];
  using Kind = platform::DirectoryEntry::Kind;
  // Only a regular file: the listing says so, or (it tells no kind, the
  // name is a link) a lookup does, the one of the run's if it made one.
  bool regular = entry.kind() == Kind::kFile;
  if (entry.kind() == Kind::kMayBeLink) {
    const platform::FileLookup found =
        !lookedUp_.empty() && lookedUp_[index] != 0 ? lookups_[index] : system_.lookUp(entry);
    regular = found.kind == platform::FileLookup::Kind::kFile;
  }
  if (!regular) return;
  File file = system_.open(entry, platform::InFile::For::kReadingAhead);
  // A file that could not be opened ahead is the run's to open and tell.
  if (!file.isOpen()) return;
  // A file that holds no more than a buffer when it is opened is read ahead,
  // to its end where that fits the buffer; a larger one from its start at
  // its turn, so that its rows come from one moment. Only a read that gives
  // nothing tells the end: a size told at the open may be one kept from
  // before, or 0, or the file may have grown since (what did not fit is
  // then read at its turn).
  if (file.size() <= ByteSource::kBufferSize) {
    unsigned char* buffer = bufferOf(index);
    const std::size_t got = file.read(buffer, ByteSource::kBufferSize);
    // A read error ahead is the run's to meet when it comes to the file:
    // the file is given up here, bytes and all.
    if (file.failed()) return;
    opened.bytes = buffer;
    opened.size = got;
    opened.whole = file.atEnd();
  }
  opened.file = std::move(file);
}

template <typename System>
typename ReadAheadOf<System>::Opened ReadAheadOf<System>::openForTheRun(std::size_t index, double* timing) {
  Opened opened;
  const double began = system_.now();
  opened.file = system_.open(files_[index], platform::InFile::For::kTheRun);
  timing[0] = system_.now() - began;
  timing[1] = 0;
  if (!opened.file.isOpen()) return opened;
  // The run's one buffer for the first bytes of the files it opens itself:
  // a small file needs no other.
  if (ownBuffer_ == nullptr) ownBuffer_.reset(new unsigned char[ByteSource::kBufferSize]);
  const double readBegan = system_.now();
  opened.size = opened.file.read(ownBuffer_.get(), ByteSource::kBufferSize);
  timing[1] = system_.now() - readBegan;
  opened.bytes = ownBuffer_.get();
  opened.whole = !opened.file.failed() && opened.file.atEnd();
  return opened;
}

template <typename System>
void ReadAheadOf<System>::lookUpAhead(std::vector<std::uint8_t> wanted) {
  wanted.resize(files_.size(), 0);
  std::size_t end = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] != 0) end = i + 1;
  }
  platform::Locked locked(mutex_);
  lookups_.assign(files_.size(), platform::FileLookup{});
  lookedUp_.assign(files_.size(), 0);
  wanted_ = std::move(wanted);
  lookupEnd_ = end;
  room_.tellAll();
}

template <typename System>
platform::FileLookup ReadAheadOf<System>::lookUp(std::size_t index) {
  if (lookups_.empty()) return system_.lookUp(files_[index]);
  {
    platform::Locked locked(mutex_);
    if (lookedUp_[index] != 0) return lookups_[index];
    if (threadCount_ > 0 && index < nextLookup_) {
      while (lookedUp_[index] == 0) ready_.wait(locked);
      return lookups_[index];
    }
    nextLookup_ = std::max(nextLookup_, index + 1);
  }
  // The run's own, timed like its opens until the storage is known.
  const bool deciding = threadCount_ == 0 && !ended_;
  const double processorBefore = deciding ? lookupTimes_.processorNow(system_) : 0;
  const double began = system_.now();
  const platform::FileLookup found = system_.lookUp(files_[index]);
  const double took = system_.now() - began;
  {
    platform::Locked locked(mutex_);
    lookups_[index] = found;
    lookedUp_[index] = 1;
    // The last lookup lets the opens begin.
    if (nextLookup_ >= lookupEnd_ && lookupsInFlight_ == 0) room_.tellAll();
  }
  if (deciding && (slowSeconds_ <= 0 || lookupTimes_.waits(system_, &took, 1, processorBefore))) start(0);
  return found;
}

template <typename System>
typename ReadAheadOf<System>::Opened ReadAheadOf<System>::take(std::size_t index) {
  Opened opened;
  {
    platform::Locked locked(mutex_);
    if (threadCount_ > 0 && index < next_) {
      Slot& slot = slotOf(index);
      while (slot.state == State::kReading) ready_.wait(locked);
      opened = std::move(slot.opened);
      slot.state = State::kFree;
    } else if (index >= next_) {
      // A file no thread has claimed is the run's own.
      next_ = index + 1;
    }
    // Only now may a thread claim the file that takes the slot of the one
    // before this (whose bytes are given up).
    taken_ = index + 1;
    if (opensAllowed_) {
      room_.tellOne();
    } else {
      opensAllowed_ = true;
      room_.tellAll();
    }
  }
  if (opened.file.isOpen()) return opened;
  if (slowSeconds_ <= 0 && threadCount_ == 0) start(index + 1);
  // Left to the run by the threads (no regular file, or it failed ahead),
  // or no thread reads ahead. Until the storage is known, the run's own
  // opens and first reads are timed (the processor's time is asked for only
  // once they took long).
  const bool deciding = threadCount_ == 0 && !ended_;
  const double processorBefore = deciding ? opens_.processorNow(system_) : 0;
  double timing[2];
  opened = openForTheRun(index, timing);
  // The handles held ahead may be what the run's own open lacked.
  if (threadCount_ > 0 && platform::isWantOfHandles(opened.file.failure())) {
    end();
    opened = openForTheRun(index, timing);
  }
  if (deciding && opens_.waits(system_, timing, 2, processorBefore)) start(index + 1);
  return opened;
}

// The system's own work, for the program.
class SystemWork {
 public:
  using File = platform::InFile;

  // stopRequested tells whether the caller asks for a stop.
  SystemWork(const platform::Directory& directory, bool (*stopRequested)())
      : directory_(&directory), stopRequested_(stopRequested) {}

  platform::FileLookup lookUp(const platform::DirectoryEntry& entry) const noexcept {
    return directory_->lookUp(entry.name());
  }
  File open(const platform::DirectoryEntry& entry, platform::InFile::For purpose) const {
    return platform::InFile::open(*directory_, entry.name(), purpose);
  }
  static std::size_t handlesLeft() { return platform::handlesLeft(); }
  static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static double processorNow() { return platform::threadCpuSeconds(); }
  static void* allocate(std::size_t size) noexcept { return platform::allocateBlock(size); }
  static void release(void* block) noexcept { platform::releaseBlock(block); }
  bool stopRequested() const { return stopRequested_(); }

 private:
  const platform::Directory* directory_;
  bool (*stopRequested_)();
};

extern template class ReadAheadOf<SystemWork>;

// The reading ahead of a run over the directory it lists.
class ReadAhead : public ReadAheadOf<SystemWork> {
 public:
  // stopRequested tells whether the caller asks for a stop (the process's
  // own stop request, for the command line).
  ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
            bool (*stopRequested)() = platform::stopRequested, double slowSeconds = kSlowSeconds)
      : ReadAheadOf<SystemWork>(SystemWork(directory, stopRequested), files, slowSeconds) {}
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_READ_AHEAD_H
