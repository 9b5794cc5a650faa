// Reading ahead: on slow storage (a share, a disk that has not read the
// files lately), while the run converts one file, the next files of the
// listing are opened (and the small ones read whole) by a pool of threads,
// so that the waits overlap instead of following one another; where every
// input must be looked up before the tables are emptied, the same threads
// look them up, in listing order. The run takes files in the listing's
// order and writes every line itself.
#ifndef KESTRUM_EXPORT_READ_AHEAD_H
#define KESTRUM_EXPORT_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "adb/byte_source.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace kestrum {

class ReadAhead {
 public:
  // How far ahead: files beyond the one in hand, and threads at most. Each
  // file ahead has a buffer of ByteSource::kBufferSize bytes, and so has the
  // file in hand, whose buffer stands for the one its conversion would
  // otherwise read through.
  static constexpr std::size_t kDepth = 16;
  static constexpr std::size_t kThreads = 16;
  // Handles kept free beside those held ahead: the run's own open of a file
  // the threads left to it, and one to spare.
  static constexpr std::size_t kSpareHandles = 3;
  // A call of the run's own that waits this long or longer (the time it
  // takes beyond the processor time it uses) tells storage that waits. The
  // threads start only when two files in a row waited so in their open and
  // in their first read (or two lookups in a row did), not before: a folder
  // on a fast disk (or of one file) costs no thread at all, however slow
  // the processor, and so does a system whose opens alone wait on a warm
  // folder (Wine's server: its opens follow one another, whatever reads
  // ahead). The processor's time is asked for only once a call took that
  // long, and then for the next, which decides.
  static constexpr double kSlowSeconds = 0.001;

  // Reads for the run through files, the entries of directory in the order
  // of conversion. Only a regular file is opened ahead, as the listing
  // shows it or (where it tells no kind, or the name is a link) a lookup
  // does: a FIFO, a device, a socket or a directory is left to the run, and
  // so is a file under a lease, which is not waited for. Only a file that
  // holds no more than a buffer when it is opened is read ahead, whole, so
  // that its rows come from one moment; a larger one is read from its start
  // at its turn. Whatever fails ahead (an open, a read, memory, a handle) is
  // left to the run, which then meets it itself, or not at all if it never
  // gets that far. The threads throw nothing and allocate nothing through
  // the C++ runtime: the buffers are the run's own thread's to allocate.
  // (slowSeconds is kSlowSeconds but where a test wants the threads from the
  // first file on: 0.)
  ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
            double slowSeconds = kSlowSeconds);
  // Ends the reading (see end()).
  ~ReadAhead() { end(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Every input is to be looked up, in listing order (lookUp(0), lookUp(1),
  // ...): where lookups wait, the threads make them ahead of the run.
  void lookUpEvery();
  // What a lookup of file index found (made now, or ahead, or kept from
  // before: each file is looked up once a run). Waits while a thread is
  // looking it up.
  [[nodiscard]] platform::FileLookup lookUp(std::size_t index);

  // File index of files, as any reader opens it: ahead by a thread, or now
  // (the run's own open, whose failure is the run's to tell), with its first
  // bytes read (all of them if it is small). Taken in order, once each;
  // waits while a thread is opening or reading it. The bytes of the file
  // taken before are given up. An open of the run's own that fails for want
  // of handles while files are held ahead ends the reading ahead and is made
  // once more: only that open's failure counts.
  [[nodiscard]] OpenedAhead take(std::size_t index);

  // Ends the reading for good: every thread is joined (on Windows its call
  // in hand cancelled first; elsewhere that call is waited for) and every
  // file opened ahead is closed. Later files are the run's to open.
  void end();

  // True while threads read ahead (for the tests).
  bool reading() const { return threadCount_ > 0; }

 private:
  enum class State : std::uint8_t { kFree, kReading, kReady };
  struct Slot {
    State state = State::kFree;
    OpenedAhead opened;
  };
  struct FreeBlock {
    void operator()(unsigned char* block) const { platform::releaseBlock(block); }
  };
  // Decides from the run's own calls whether storage waits: a call that
  // took long makes the next one timed on the processor too, and that one,
  // if it waited as long beyond the processor time it took, decides.
  class WaitDetector {
   public:
    explicit WaitDetector(double slowSeconds) : slowSeconds_(slowSeconds) {}
    // Before the calls: the processor's time now, where it is to be asked
    // for (a call before took long); else 0.
    double processorNow() const { return suspect_ ? platform::threadCpuSeconds() : 0; }
    // True if the calls just made (each of them took wall seconds on the
    // clock; processorNow() was asked before them) tell storage that waits.
    bool waits(const double* wall, std::size_t calls, double processorBefore);

   private:
    double slowSeconds_;
    bool suspect_ = false;
  };

  static void work(void* self);
  void readAhead();
  // Starts the threads, as deep as the handles that the process may still
  // open allow: opening from file first on, and first looking up every
  // input from lookup on where lookups are wanted.
  void start(std::size_t first);
  // The file at index opened ahead of the run into opened (read into the
  // buffer of its slot), or nothing; nothing is thrown, no lock held.
  void openAhead(std::size_t index, OpenedAhead& opened) noexcept;
  // The file at index opened for the run, as any reader opens it, and its
  // first bytes read into the run's own buffer; timing says how long the
  // open and the read took.
  OpenedAhead openForTheRun(std::size_t index, double* timing);
  Slot& slotOf(std::size_t index) { return slots_[index % (depth_ + 1)]; }
  unsigned char* bufferOf(std::size_t index) const {
    return buffers_.get() + index % (depth_ + 1) * ByteSource::kBufferSize;
  }
  bool opensClaimable() const {
    return next_ < files_.size() && next_ < taken_ + depth_ && lookupsDone_ == lookups_.size();
  }

  const platform::Directory& directory_;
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
  // Lookups: one a file once every input is to be looked up (else none),
  // each made once and kept; those before nextLookup_ are claimed.
  std::vector<platform::FileLookup> lookups_;
  std::vector<std::uint8_t> lookedUp_;
  std::size_t nextLookup_ = 0;
  std::size_t lookupsDone_ = 0;
  bool ending_ = false;
  bool ended_ = false;  // for good: no thread starts again
  WaitDetector opens_;
  WaitDetector lookupTimes_;
  platform::Thread threads_[kThreads];
  std::size_t threadCount_ = 0;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_READ_AHEAD_H
