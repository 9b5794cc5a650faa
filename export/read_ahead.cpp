#include "export/read_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "adb/byte_source.h"

namespace kestrum {

ReadAhead::ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files)
    : directory_(directory), files_(files) {
  // The first file is the run's own at once: a thread for it would save no wait.
  const std::size_t wanted = std::min(kThreads, files.size() > 1 ? files.size() - 1 : 0);
  if (wanted == 0) return;
  // Reading ahead is a help, never a need: whatever cannot be had (memory,
  // a thread) leaves the run to read for itself.
  threads_.reset(new (std::nothrow) platform::Thread[wanted]);
  if (threads_ == nullptr) return;
  // The run takes the first file itself.
  next_ = 1;
  for (std::size_t i = 0; i < wanted; ++i) {
    if (!threads_[i].start(&ReadAhead::work, this)) break;
  }
}

ReadAhead::~ReadAhead() {
  {
    platform::Locked locked(mutex_);
    ending_ = true;
    changed_.tellAll();
  }
  // Joined one by one as the array goes; then the slots close what they hold.
  threads_.reset();
}

void ReadAhead::work(void* self) { static_cast<ReadAhead*>(self)->readAhead(); }

void ReadAhead::readAhead() {
  platform::Locked locked(mutex_);
  for (;;) {
    while (!ending_ && !(next_ < files_.size() && next_ < taken_ + kDepth)) changed_.wait(locked);
    if (ending_) return;
    const std::size_t index = next_++;
    slotOf(index).state = State::kReading;
    mutex_.unlock();
    OpenedAhead opened = open(index);
    mutex_.lock();
    Slot& slot = slotOf(index);
    slot.opened = std::move(opened);
    slot.state = State::kReady;
    changed_.tellAll();
  }
}

OpenedAhead ReadAhead::open(std::size_t index) const {
  const platform::DirectoryEntry& entry = files_[index];
  OpenedAhead opened;
  using Kind = platform::DirectoryEntry::Kind;
  try {
    // Only a regular file: the listing says so, or (it tells no kind, the
    // name is a link) a lookup does.
    const bool regular =
        entry.kind() == Kind::kMayBeLink ? directory_.leadsToRegularFile(entry.name()) : entry.kind() == Kind::kFile;
    if (!regular) return opened;
    platform::InFile file = platform::InFile::open(directory_, entry.name(), platform::InFile::Wait::kNever);
    if (!file.isOpen()) return opened;
    std::unique_ptr<unsigned char[]> start(new (std::nothrow) unsigned char[ByteSource::kBufferSize]);
    if (start == nullptr) return opened;
    opened.filled = file.read(start.get(), ByteSource::kBufferSize);
    // A read error is the run's to meet, when it comes to the file.
    if (file.failed()) return OpenedAhead{};
    opened.file = std::move(file);
    opened.start = std::move(start);
  } catch (...) {
    // Memory that ran out ahead is no failure of the run's.
    return OpenedAhead{};
  }
  return opened;
}

OpenedAhead ReadAhead::take(std::size_t index) {
  platform::Locked locked(mutex_);
  OpenedAhead opened;
  if (index >= next_) {
    // A file no thread has claimed is the run's own.
    next_ = index + 1;
  } else {
    Slot& slot = slotOf(index);
    while (slot.state == State::kReading) changed_.wait(locked);
    opened = std::move(slot.opened);
    slot.state = State::kFree;
  }
  // Only now may a thread claim the file that takes this one's slot.
  taken_ = index + 1;
  changed_.tellAll();
  return opened;
}

}  // namespace kestrum
