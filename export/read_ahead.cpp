#include "export/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "adb/byte_source.h"

namespace kestrum {

ReadAhead::ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
                     const platform::FileId& adbTable, const platform::FileId& anmTable, double slowSeconds)
    : directory_(directory), files_(files), adbTable_(adbTable), anmTable_(anmTable), slowSeconds_(slowSeconds) {}

ReadAhead::~ReadAhead() {
  {
    platform::Locked locked(mutex_);
    ending_ = true;
    room_.tellAll();
  }
  // Joined one by one as the array goes; then the slots close what they hold.
  threads_.reset();
}

void ReadAhead::start(std::size_t first) {
  const std::size_t wanted = std::min(kThreads, files_.size() - std::min(first, files_.size()));
  if (wanted == 0) return;
  // Reading ahead is a help, never a need: whatever cannot be had (memory,
  // a thread) leaves the run to read for itself.
  threads_.reset(new (std::nothrow) platform::Thread[wanted]);
  if (threads_ == nullptr) return;
  {
    platform::Locked locked(mutex_);
    next_ = first;
  }
  for (std::size_t i = 0; i < wanted; ++i) {
    if (!threads_[i].start(&ReadAhead::work, this)) break;
  }
}

void ReadAhead::work(void* self) { static_cast<ReadAhead*>(self)->readAhead(); }

void ReadAhead::readAhead() {
  platform::Locked locked(mutex_);
  for (;;) {
    while (!ending_ && !(next_ < files_.size() && next_ < taken_ + kDepth)) room_.wait(locked);
    if (ending_) return;
    const std::size_t index = next_++;
    slotOf(index).state = State::kReading;
    mutex_.unlock();
    OpenedAhead opened = open(index, true);
    mutex_.lock();
    Slot& slot = slotOf(index);
    slot.opened = std::move(opened);
    slot.state = State::kReady;
    if (index == taken_) ready_.tellAll();
  }
}

OpenedAhead ReadAhead::open(std::size_t index, bool ahead) const {
  const platform::DirectoryEntry& entry = files_[index];
  OpenedAhead opened;
  using Kind = platform::DirectoryEntry::Kind;
  try {
    if (ahead) {
      // Only a regular file: the listing says so, or (it tells no kind, the
      // name is a link) a lookup does.
      const bool regular =
          entry.kind() == Kind::kMayBeLink ? directory_.leadsToRegularFile(entry.name()) : entry.kind() == Kind::kFile;
      if (!regular) return opened;
    }
    using Wait = platform::InFile::Wait;
    opened.file = platform::InFile::open(directory_, entry.name(), ahead ? Wait::kNever : Wait::kForLeaseHolder);
    // A file that could not be opened ahead is the run's to open and tell;
    // one that is a table is never read (the run refuses it).
    if (!opened.file.isOpen()) return ahead ? OpenedAhead{} : std::move(opened);
    if (opened.file.id().isSameAs(adbTable_) || opened.file.id().isSameAs(anmTable_)) return opened;
    opened.start.reset(new (std::nothrow) unsigned char[ByteSource::kBufferSize]);
    // With no room for the start, the conversion reads it itself.
    if (opened.start == nullptr) return opened;
    opened.filled = opened.file.read(opened.start.get(), ByteSource::kBufferSize);
    // A read error ahead is the run's to meet when it comes to the file.
    if (ahead && opened.file.failed()) return OpenedAhead{};
  } catch (...) {
    // Memory that ran out ahead is no failure of the run's; the run's own
    // is the run's.
    if (!ahead) throw;
    return OpenedAhead{};
  }
  return opened;
}

OpenedAhead ReadAhead::take(std::size_t index) {
  OpenedAhead opened;
  {
    platform::Locked locked(mutex_);
    if (index >= next_) {
      // A file no thread has claimed is the run's own.
      next_ = index + 1;
    } else {
      Slot& slot = slotOf(index);
      while (slot.state == State::kReading) ready_.wait(locked);
      opened = std::move(slot.opened);
      slot.state = State::kFree;
    }
    // Only now may a thread claim the file that takes this one's slot.
    taken_ = index + 1;
    room_.tellOne();
  }
  if (opened.file.isOpen()) return opened;
  // Left to the run by the threads (no regular file, or it failed ahead).
  if (threads_ != nullptr) return open(index, false);
  if (slowSeconds_ <= 0) {
    start(index + 1);
    return open(index, false);
  }
  // The clock costs no system call, the processor's time does: it is asked
  // for only once an open took long, to tell a wait from a slow processor.
  const bool askProcessor = suspect_;
  const double processorBefore = askProcessor ? platform::threadCpuSeconds() : 0;
  const auto began = std::chrono::steady_clock::now();
  opened = open(index, false);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  suspect_ = took >= slowSeconds_;
  if (suspect_ && askProcessor && took - (platform::threadCpuSeconds() - processorBefore) >= slowSeconds_) {
    start(index + 1);
  }
  return opened;
}

}  // namespace kestrum
