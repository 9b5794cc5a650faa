#include "export/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrum {

ReadAhead::ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
                     double slowSeconds)
    : directory_(directory), files_(files), slowSeconds_(slowSeconds) {}

void ReadAhead::end() {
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
    slot.opened = OpenedAhead{};
    slot.state = State::kFree;
  }
  buffers_.reset();
  depth_ = 0;
}

void ReadAhead::start(std::size_t first) {
  if (ended_ || threadCount_ > 0 || first >= files_.size()) return;
  // Reading ahead is a help, never a need: whatever it cannot have (handles
  // enough, memory, a thread) leaves the run to read for itself, for good.
  ended_ = true;
  std::size_t depth = std::min(kDepth, files_.size() - first);
  const std::size_t left = platform::handlesLeft();
  if (left != platform::kNoHandleLimit) {
    if (left <= kSpareHandles) return;
    depth = std::min(depth, left - kSpareHandles);
  }
  buffers_.reset(static_cast<unsigned char*>(platform::allocateBlock((depth + 1) * ByteSource::kBufferSize)));
  if (buffers_ == nullptr) return;
  {
    platform::Locked locked(mutex_);
    depth_ = depth;
    next_ = first;
  }
  const std::size_t wanted = std::min(kThreads, depth);
  while (threadCount_ < wanted && threads_[threadCount_].start(&ReadAhead::work, this)) ++threadCount_;
  if (threadCount_ == 0) {
    buffers_.reset();
    depth_ = 0;
    return;
  }
  ended_ = false;
}

void ReadAhead::work(void* self) { static_cast<ReadAhead*>(self)->readAhead(); }

void ReadAhead::readAhead() {
  platform::Locked locked(mutex_);
  for (;;) {
    while (!ending_ && !(next_ < files_.size() && next_ < taken_ + depth_)) room_.wait(locked);
    if (ending_) return;
    const std::size_t index = next_++;
    slotOf(index).state = State::kReading;
    mutex_.unlock();
    OpenedAhead opened;
    openAhead(index, opened);
    mutex_.lock();
    Slot& slot = slotOf(index);
    slot.opened = std::move(opened);
    slot.state = State::kReady;
    if (index == taken_) ready_.tellAll();
  }
}

void ReadAhead::openAhead(std::size_t index, OpenedAhead& opened) noexcept {
  const platform::DirectoryEntry& entry = files_[index];
  using Kind = platform::DirectoryEntry::Kind;
  // Only a regular file: the listing says so, or (it tells no kind, the
  // name is a link) a lookup does.
  const bool regular =
      entry.kind() == Kind::kMayBeLink ? directory_.leadsToRegularFile(entry.name()) : entry.kind() == Kind::kFile;
  if (!regular) return;
  platform::InFile file = platform::InFile::open(directory_, entry.name(), platform::InFile::For::kReadingAhead);
  // A file that could not be opened ahead is the run's to open and tell.
  if (!file.isOpen()) return;
  // Read whole, or from its start at its turn: never half of one moment's
  // bytes and half of another's. (A read that fills the buffer does not say
  // that the file ended; its size when it was opened does.)
  if (file.size() <= ByteSource::kBufferSize) {
    unsigned char* buffer = bufferOf(index);
    const std::size_t got = file.read(buffer, ByteSource::kBufferSize);
    // A read error ahead is the run's to meet when it comes to the file.
    if (file.failed()) return;
    opened.bytes = buffer;
    opened.size = got;
  }
  opened.file = std::move(file);
}

OpenedAhead ReadAhead::openForTheRun(std::size_t index) const {
  OpenedAhead opened;
  opened.file = platform::InFile::open(directory_, files_[index].name());
  return opened;
}

OpenedAhead ReadAhead::take(std::size_t index) {
  OpenedAhead opened;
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
    room_.tellOne();
  }
  if (opened.file.isOpen()) return opened;
  // Left to the run by the threads (no regular file, or it failed ahead),
  // or the reading ahead has ended.
  if (threadCount_ > 0 || ended_) {
    opened = openForTheRun(index);
    // The handles held ahead may be what the run's own open lacked.
    if (threadCount_ > 0 && platform::isWantOfHandles(opened.file.failure())) {
      end();
      opened = openForTheRun(index);
    }
    return opened;
  }
  if (slowSeconds_ <= 0) {
    start(index + 1);
    return openForTheRun(index);
  }
  // The clock costs no system call, the processor's time does: it is asked
  // for only once an open took long, to tell a wait from a slow processor.
  const bool askProcessor = suspect_;
  const double processorBefore = askProcessor ? platform::threadCpuSeconds() : 0;
  const auto began = std::chrono::steady_clock::now();
  opened = openForTheRun(index);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  suspect_ = took >= slowSeconds_;
  if (suspect_ && askProcessor && took - (platform::threadCpuSeconds() - processorBefore) >= slowSeconds_) {
    start(index + 1);
  }
  return opened;
}

}  // namespace kestrum
