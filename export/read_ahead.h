// Reading ahead: on slow storage (a share, a disk that has not read the
// files lately), while the run converts one file, the next files of the
// listing are opened (and the small ones read whole) by a pool of threads,
// so that the waits overlap instead of following one another. The run takes
// them in the listing's order and writes every line itself.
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
  // An open of the run's own that waits this long or longer (the time it
  // takes beyond the processor time it uses) tells storage that waits: the
  // threads start then, not before, so that a folder on a fast disk (or of
  // one file) costs no thread at all, however slow the processor. The
  // processor's time is asked for only once an open took that long, and
  // then for the next one, which decides.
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

  // File index of files, as any reader opens it: ahead by a thread, or now
  // (the run's own open, whose failure is the run's to tell). Taken in
  // order, once each; waits while a thread is opening or reading it. The
  // bytes of the file taken before are given up. An open of the run's own
  // that fails for want of handles while files are held ahead ends the
  // reading ahead and is made once more: only that open's failure counts.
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

  static void work(void* self);
  void readAhead();
  // Starts the threads, the first of them at file first, as deep as the
  // handles that the process may still open allow.
  void start(std::size_t first);
  // The file at index opened ahead of the run into opened (read into the
  // buffer of its slot), or nothing; nothing is thrown, no lock held.
  void openAhead(std::size_t index, OpenedAhead& opened) noexcept;
  // The file at index opened for the run, as any reader opens it.
  OpenedAhead openForTheRun(std::size_t index) const;
  Slot& slotOf(std::size_t index) { return slots_[index % (depth_ + 1)]; }
  unsigned char* bufferOf(std::size_t index) const {
    return buffers_.get() + index % (depth_ + 1) * ByteSource::kBufferSize;
  }

  const platform::Directory& directory_;
  const std::vector<platform::DirectoryEntry>& files_;
  const double slowSeconds_;
  platform::Mutex mutex_;
  platform::Condition room_;   // a thread may claim the next file
  platform::Condition ready_;  // a file the run waits for is read
  std::size_t depth_ = 0;      // files ahead of the one in hand; 0 until the threads start
  Slot slots_[kDepth + 1];     // file i in slot i % (depth_ + 1): the one in hand and those ahead
  std::unique_ptr<unsigned char, FreeBlock> buffers_;  // a buffer a slot
  std::size_t next_ = 0;   // the next file that no thread or the run has claimed
  std::size_t taken_ = 0;  // the next file the run takes
  bool ending_ = false;
  bool ended_ = false;    // for good: no thread starts again
  bool suspect_ = false;  // the run's last open took long: the next one is timed on the processor too
  platform::Thread threads_[kThreads];
  std::size_t threadCount_ = 0;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_READ_AHEAD_H
