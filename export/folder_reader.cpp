/*
 * Lists and sorts a folder's .adb entries, then sets up their reading ahead; the outcome is left
 * in listing_, which a caller checks before take() or ahead(), since both dereference an optional
 * that stays empty unless the listing completed.
 */
#include "export/folder_reader.h"

#include <utility>

#include "export/conversion_order.h"

namespace kestrum {

StopReason notOpened(const platform::DirectoryEntry& entry, const platform::InFile& file) {
  // The entry's kind outranks the error from opening, so a folder named x.adb is reported as a
  // directory whatever the system answered.
  return StopReason::of(Stop::kFileNotOpened, Table::kAdb,
                        entry.kind() == platform::DirectoryEntry::Kind::kDirectory
                            ? platform::Failure::of(platform::Failure::Kind::kDirectory)
                            : file.failure());
}

FolderReader::FolderReader(const platform::NativeString& adbPath, bool (*stopRequested)(), double slowSeconds)
    : directory_(platform::Directory::open(adbPath)) {
  if (!directory_.isOpen()) {
    listing_ = StopReason::of(Stop::kInputNotListed, Table::kAdb, directory_.failure());
    return;
  }
  std::vector<platform::DirectoryEntry> entries;
  platform::Failure failure;
  if (!directory_.list(isAdbName, entries, failure)) {
    listing_ = StopReason::of(Stop::kInputNotListed, Table::kAdb, failure);
    return;
  }
  files_ = selectAdbNames(std::move(entries));
  // A stop asked for while a large folder was listed ends the listing there.
  if (stopRequested()) {
    listing_ = StopReason::of(Stop::kInterrupted);
    return;
  }
  // Comes last because files_ must already be in its final order: index 0 in take() is file 1.
  ahead_.emplace(directory_, files_, stopRequested, slowSeconds);
}

}  // namespace kestrum
