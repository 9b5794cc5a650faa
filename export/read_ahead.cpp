#include "export/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrum {

namespace {

double secondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

bool ReadAhead::WaitDetector::waits(const double* wall, std::size_t calls, double processorBefore) {
  const bool asked = suspect_;
  const double processor = asked ? platform::threadCpuSeconds() - processorBefore : 0;
  double total = 0;
  bool slow = calls > 0;
  for (std::size_t i = 0; i < calls; ++i) {
    total += wall[i];
    slow = slow && wall[i] >= slowSeconds_;
  }
  suspect_ = slow;
  return asked && slow && total - processor >= static_cast<double>(calls) * slowSeconds_;
}

ReadAhead::ReadAhead(const platform::Directory& directory, const std::vector<platform::DirectoryEntry>& files,
                     double slowSeconds)
    : directory_(directory), files_(files), slowSeconds_(slowSeconds), opens_(slowSeconds),
      lookupTimes_(slowSeconds) {}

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
    next_ = std::max(next_, first);
  }
  // Lookups hold no handle: as many threads as there are, for them.
  const std::size_t wanted = nextLookup_ < lookups_.size() ? kThreads : std::min(kThreads, depth);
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
    while (!ending_ && nextLookup_ >= lookups_.size() && !opensClaimable()) room_.wait(locked);
    if (ending_) return;
    if (nextLookup_ < lookups_.size()) {
      const std::size_t index = nextLookup_++;
      mutex_.unlock();
      const platform::FileLookup found = directory_.lookUp(files_[index].name());
      mutex_.lock();
      lookups_[index] = found;
      lookedUp_[index] = 1;
      ++lookupsDone_;
      ready_.tellAll();
      // The last lookup lets the opens begin.
      if (lookupsDone_ == lookups_.size()) room_.tellAll();
      continue;
    }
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
  // name is a link) a lookup does, the one of the run's if it made one.
  bool regular = entry.kind() == Kind::kFile;
  if (entry.kind() == Kind::kMayBeLink) {
    const platform::FileLookup found = lookups_.empty() ? directory_.lookUp(entry.name()) : lookups_[index];
    regular = found.kind == platform::FileLookup::Kind::kFile;
  }
  if (!regular) return;
  platform::InFile file = platform::InFile::open(directory_, entry.name(), platform::InFile::For::kReadingAhead);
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
    // A read error ahead is the run's to meet when it comes to the file.
    if (file.failed()) return;
    opened.bytes = buffer;
    opened.size = got;
    opened.whole = file.atEnd();
  }
  opened.file = std::move(file);
}

OpenedAhead ReadAhead::openForTheRun(std::size_t index, double* timing) {
  OpenedAhead opened;
  const auto began = std::chrono::steady_clock::now();
  opened.file = platform::InFile::open(directory_, files_[index].name());
  timing[0] = secondsSince(began);
  timing[1] = 0;
  if (!opened.file.isOpen()) return opened;
  // The run's one buffer for the first bytes of the files it opens itself:
  // a small file needs no other.
  if (ownBuffer_ == nullptr) ownBuffer_.reset(new unsigned char[ByteSource::kBufferSize]);
  const auto readBegan = std::chrono::steady_clock::now();
  opened.size = opened.file.read(ownBuffer_.get(), ByteSource::kBufferSize);
  timing[1] = secondsSince(readBegan);
  opened.bytes = ownBuffer_.get();
  opened.whole = !opened.file.failed() && opened.file.atEnd();
  return opened;
}

void ReadAhead::lookUpEvery() {
  lookups_.assign(files_.size(), platform::FileLookup{});
  lookedUp_.assign(files_.size(), 0);
}

platform::FileLookup ReadAhead::lookUp(std::size_t index) {
  if (lookups_.empty()) return directory_.lookUp(files_[index].name());
  {
    platform::Locked locked(mutex_);
    if (threadCount_ > 0 && index < nextLookup_) {
      while (lookedUp_[index] == 0) ready_.wait(locked);
      return lookups_[index];
    }
    if (lookedUp_[index] != 0) return lookups_[index];
    nextLookup_ = std::max(nextLookup_, index + 1);
  }
  // The run's own, timed like its opens until the storage is known.
  const bool deciding = threadCount_ == 0 && !ended_;
  const double processorBefore = deciding ? lookupTimes_.processorNow() : 0;
  const auto began = std::chrono::steady_clock::now();
  const platform::FileLookup found = directory_.lookUp(files_[index].name());
  const double took = secondsSince(began);
  {
    platform::Locked locked(mutex_);
    lookups_[index] = found;
    lookedUp_[index] = 1;
    ++lookupsDone_;
  }
  if (deciding && (slowSeconds_ <= 0 || lookupTimes_.waits(&took, 1, processorBefore))) start(0);
  return found;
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
  if (slowSeconds_ <= 0 && threadCount_ == 0) start(index + 1);
  // Left to the run by the threads (no regular file, or it failed ahead),
  // or no thread reads ahead. Until the storage is known, the run's own
  // opens and first reads are timed (the processor's time is asked for only
  // once they took long).
  const bool deciding = threadCount_ == 0 && !ended_;
  const double processorBefore = deciding ? opens_.processorNow() : 0;
  double timing[2];
  opened = openForTheRun(index, timing);
  // The handles held ahead may be what the run's own open lacked.
  if (threadCount_ > 0 && platform::isWantOfHandles(opened.file.failure())) {
    end();
    opened = openForTheRun(index, timing);
  }
  if (deciding && opens_.waits(timing, 2, processorBefore)) start(index + 1);
  return opened;
}

}  // namespace kestrum
