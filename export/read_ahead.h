// Reading ahead: on slow storage (a share, a disk that has not read the
// files lately), while the run converts one file, the next files of the
// listing are opened and their first bytes read by a pool of threads, so
// that the waits overlap instead of following one another. The run takes
// them in the listing's order and writes every line itself.
#ifndef KESTRUM_EXPORT_READ_AHEAD_H
#define KESTRUM_EXPORT_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/listing.h"
#include "platform/threads.h"

namespace kestrum {

// A file opened, and the start of it read, before its conversion begins; or
// nothing (its conversion opens it). file may also be one that could not be
// opened, failure() telling why.
struct OpenedAhead {
  platform::InFile file;
  std::unique_ptr<unsigned char[]> start;  // ByteSource::kBufferSize bytes; the first filled were read
  std::size_t filled = 0;
};

class ReadAhead {
 public:
  // How far ahead: files beyond the one taken last, and threads at most.
  // Each file ahead holds a buffer of ByteSource::kBufferSize bytes, so the
  // run holds at most kDepth of them more than it would without.
  static constexpr std::size_t kDepth = 16;
  static constexpr std::size_t kThreads = 16;
  // An open and first read of the run's own that waits this long or longer
  // (the time it takes beyond the processor time it uses) tells storage that
  // waits: the threads start then, not before, so that a folder on a fast
  // disk (or of one file) costs no thread at all, however slow the processor.
  // The processor's time is asked for only once an open took that long, and
  // then for the next one, which decides.
  static constexpr double kSlowSeconds = 0.001;

  // Reads for the run through files, the entries of directory in the order
  // of conversion; tables are the files the tables are, which are never
  // read. Only a regular file is opened ahead, as the listing shows it or
  // (where it tells no kind, or the name is a link) a lookup does: a FIFO,
  // a device, a socket or a directory is left to the run, and so is a file
  // under a lease, which is not waited for. Whatever fails ahead (an open, a
  // read, memory) is left to the run too, which then meets it itself, or
  // not at all if it never gets that far.
  // (slowSeconds is kSlowSeconds but where a test wants the threads from the
  // first file on: 0.)
  ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
            const platform::FileId& adbTable, const platform::FileId& anmTable, double slowSeconds = kSlowSeconds);
  // Ends the reading: every thread is joined (each ends once its call in
  // hand returns) and whatever was opened ahead is closed.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // File index of files, opened and its first bytes read: ahead by a
  // thread, or now, as any reader opens it (the run's own open, whose
  // failure is the run's to tell). Taken in order, once each; waits while a
  // thread is opening or reading it.
  OpenedAhead take(std::size_t index);

 private:
  enum class State : std::uint8_t { kFree, kReading, kReady };
  struct Slot {
    State state = State::kFree;
    OpenedAhead opened;
  };

  static void work(void* self);
  void readAhead();
  // Starts the threads, the first of them at file first.
  void start(std::size_t first);
  // The file at index opened and read, ahead of the run (or nothing) or for
  // it; no lock held.
  OpenedAhead open(std::size_t index, bool ahead) const;
  Slot& slotOf(std::size_t index) { return slots_[index % kDepth]; }

  const platform::Directory& directory_;
  const std::vector<platform::DirectoryEntry>& files_;
  const platform::FileId adbTable_;
  const platform::FileId anmTable_;
  const double slowSeconds_;
  platform::Mutex mutex_;
  platform::Condition room_;   // a thread may claim the next file
  platform::Condition ready_;  // a file the run waits for is read
  Slot slots_[kDepth];
  std::size_t next_ = 0;   // the next file that no thread or the run has claimed
  std::size_t taken_ = 0;  // the next file the run takes
  bool ending_ = false;
  bool suspect_ = false;  // the run's last open took long: the next one is timed on the processor too
  std::unique_ptr<platform::Thread[]> threads_;
};

}  // namespace kestrum

#endif  // KESTRUM_EXPORT_READ_AHEAD_H
