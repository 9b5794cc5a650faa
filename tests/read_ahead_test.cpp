// The reading ahead's scheduler on its own, over a system of the tests'
// making: which files wait and how long, what each open and read gives,
// how many handles are left, when a stop comes, all by script, on a clock
// of the script's own, with no file system and no sleep. What it opens,
// looks up and holds at once is counted exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export/read_ahead.h"
#include "tests/testing.h"

namespace kestrum::testing {
namespace {

using Kind = platform::DirectoryEntry::Kind;
using For = platform::InFile::For;

// What one file of the script is and does.
struct FileScript {
  std::string bytes;
  std::uint64_t toldSize = ~std::uint64_t{0};  // the size an open tells; the bytes' own where not set
  double openWait = 0;                         // seconds an open waits (on the script's clock)
  double readWait = 0;
  double lookupWait = 0;
  double openProcessor = 0;  // seconds of the processor an open takes (a slow processor)
  platform::FileLookup::Kind kind = platform::FileLookup::Kind::kFile;
  int failingRunOpens = 0;           // the run's first opens that fail, with runOpenError
  int runOpenError = EMFILE;
  int aheadOpenError = 0;            // every open ahead fails with it, where set
  bool aheadReadFails = false;       // a read made ahead fails
};

// The script: files by name, the handles left, when a stop comes; and what
// happened: every open (by whom, for what), every lookup, the most files
// open at once.
class Script {
 public:
  std::map<std::string, FileScript> files;
  std::size_t handlesLeft = platform::kNoHandleLimit;
  std::size_t stopAfterLookups = 0;  // a stop is asked for once this many lookups are made (0: never)

  struct Open {
    std::string name;
    For purpose;
    bool byTheRun;  // on the run's own thread
  };

  std::thread::id run = std::this_thread::get_id();

  // The log, under its own lock.
  std::vector<Open> opens() const {
    platform::Locked locked(mutex_);
    return opens_;
  }
  std::vector<std::string> lookups() const {
    platform::Locked locked(mutex_);
    return lookups_;
  }
  std::size_t lookupsAfterTheStop() const {
    platform::Locked locked(mutex_);
    return lookupsAfterStop_;
  }
  std::size_t mostOpenAtOnce() const {
    platform::Locked locked(mutex_);
    return mostOpen_;
  }
  std::size_t openNow() const {
    platform::Locked locked(mutex_);
    return openNow_;
  }
  std::size_t opensOf(const std::string& name) const {
    std::size_t n = 0;
    for (const Open& open : opens()) n += open.name == name ? 1 : 0;
    return n;
  }

  double clock() const {
    platform::Locked locked(mutex_);
    return clock_;
  }
  double processor() const {
    platform::Locked locked(mutex_);
    return processor_;
  }
  bool stopped() const {
    platform::Locked locked(mutex_);
    return stopped_;
  }

  // The system's calls, as the script makes them.
  void wait(double seconds, double processor = 0) {
    platform::Locked locked(mutex_);
    clock_ += seconds;
    processor_ += processor;
  }
  platform::FileLookup lookUp(const std::string& name) {
    const FileScript& file = files.at(name);
    {
      platform::Locked locked(mutex_);
      if (stopped_) ++lookupsAfterStop_;
      lookups_.push_back(name);
      if (stopAfterLookups != 0 && lookups_.size() == stopAfterLookups) stopped_ = true;
    }
    wait(file.lookupWait);
    platform::FileLookup found;
    found.kind = file.kind;
    found.id = platform::FileId{1, std::hash<std::string>()(name), true};
    return found;
  }
  // True if the open is to fail, and with what error.
  int openFails(const std::string& name, For purpose) {
    FileScript& file = files.at(name);
    platform::Locked locked(mutex_);
    opens_.push_back(Open{name, purpose, std::this_thread::get_id() == run});
    if (purpose == For::kReadingAhead && file.aheadOpenError != 0) return file.aheadOpenError;
    if (purpose == For::kTheRun && file.failingRunOpens > 0) {
      --file.failingRunOpens;
      return file.runOpenError;
    }
    ++openNow_;
    if (openNow_ > mostOpen_) mostOpen_ = openNow_;
    return 0;
  }
  void closed() {
    platform::Locked locked(mutex_);
    --openNow_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::vector<Open> opens_;
  std::vector<std::string> lookups_;
  std::size_t lookupsAfterStop_ = 0;
  std::size_t openNow_ = 0;
  std::size_t mostOpen_ = 0;
  double clock_ = 0;
  double processor_ = 0;
  bool stopped_ = false;
};

// A file of the script, read as InFile reads: up to what is asked or the
// end, which a read that gives less than asked tells.
class ScriptedFile {
 public:
  ScriptedFile() = default;
  ScriptedFile(Script* script, std::string name, For purpose, const platform::Failure& failure)
      : script_(script), name_(std::move(name)), purpose_(purpose), failure_(failure), open_(!failure.failed()) {}
  ~ScriptedFile() { close(); }
  ScriptedFile(ScriptedFile&& other) noexcept { *this = std::move(other); }
  ScriptedFile& operator=(ScriptedFile&& other) noexcept {
    if (this == &other) return *this;
    close();
    script_ = other.script_;
    name_ = std::move(other.name_);
    purpose_ = other.purpose_;
    failure_ = other.failure_;
    open_ = std::exchange(other.open_, false);
    at_ = other.at_;
    ended_ = other.ended_;
    return *this;
  }

  bool isOpen() const { return open_; }
  const platform::Failure& failure() const { return failure_; }
  std::uint64_t size() const {
    const FileScript& file = script_->files.at(name_);
    return file.toldSize != ~std::uint64_t{0} ? file.toldSize : file.bytes.size();
  }
  std::size_t read(void* data, std::size_t size) {
    const FileScript& file = script_->files.at(name_);
    script_->wait(file.readWait);
    if (purpose_ == For::kReadingAhead && file.aheadReadFails) {
      failure_ = platform::Failure::system(EIO);
      ended_ = true;
      return 0;
    }
    const std::size_t got = std::min(size, file.bytes.size() - at_);
    std::memcpy(data, file.bytes.data() + at_, got);
    at_ += got;
    ended_ = got < size;
    return got;
  }
  bool atEnd() const { return ended_; }
  bool failed() const { return open_ && failure_.failed(); }
  platform::FileId id() const { return platform::FileId{1, std::hash<std::string>()(name_), true}; }

 private:
  void close() {
    if (open_) script_->closed();
    open_ = false;
  }

  Script* script_ = nullptr;
  std::string name_;
  For purpose_ = For::kTheRun;
  platform::Failure failure_;
  bool open_ = false;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// The work of the system, by the script.
class ScriptedSystem {
 public:
  using File = ScriptedFile;

  explicit ScriptedSystem(Script& script) : script_(&script) {}

  platform::FileLookup lookUp(const platform::DirectoryEntry& entry) const noexcept {
    return script_->lookUp(entry.name());
  }
  File open(const platform::DirectoryEntry& entry, For purpose) const {
    const FileScript& file = script_->files.at(entry.name());
    script_->wait(file.openWait, file.openProcessor);
    const int error = script_->openFails(entry.name(), purpose);
    return File(script_, entry.name(), purpose, error != 0 ? platform::Failure::system(error) : platform::Failure{});
  }
  std::size_t handlesLeft() const { return script_->handlesLeft; }
  double now() const { return script_->clock(); }
  double processorNow() const { return script_->processor(); }
  static void* allocate(std::size_t size) noexcept { return platform::allocateBlock(size); }
  static void release(void* block) noexcept { platform::releaseBlock(block); }
  bool stopRequested() const { return script_->stopped(); }

 private:
  Script* script_;
};

using Scheduler = ReadAheadOf<ScriptedSystem>;

constexpr double kWaits = 0.005;  // what storage that waits makes a call take
constexpr std::size_t kBuffer = ByteSource::kBufferSize;

// A folder of count files f01.adb ... whose bytes tell them apart, each
// of size bytes, listed as kind.
struct ScriptedFolder {
  explicit ScriptedFolder(std::size_t count, std::size_t size = 100, Kind kind = Kind::kFile) {
    for (std::size_t f = 1; f <= count; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02zu.adb", f);
      entries.emplace_back(name, kind);
      script.files[name].bytes = std::string(size, static_cast<char>('a' + f % 26));
      script.files[name].bytes[0] = static_cast<char>(f);
    }
  }
  FileScript& file(std::size_t f) { return script.files.at(entries[f - 1].name()); }
  // Every file's open and first read wait.
  void allWait() {
    for (auto& [name, file] : script.files) file.openWait = file.readWait = kWaits;
  }

  Script script;
  std::vector<platform::DirectoryEntry> entries;
};

// Takes every file in order, as the run does, and checks that each comes
// with its bytes (all of them where whole, the first buffer's where not):
// what any reader of the folder would read.
void takeEvery(Scheduler& ahead, ScriptedFolder& folder) {
  for (std::size_t i = 0; i < folder.entries.size(); ++i) {
    SCOPED_TRACE(folder.entries[i].name());
    const std::string& bytes = folder.script.files.at(folder.entries[i].name()).bytes;
    Scheduler::Opened opened = ahead.take(i);
    ASSERT_TRUE(opened.file.isOpen()) << opened.file.failure().code;
    if (opened.bytes == nullptr) {
      EXPECT_GT(folder.script.files.at(folder.entries[i].name()).bytes.size(), kBuffer);
      continue;
    }
    EXPECT_EQ(opened.whole, bytes.size() < kBuffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.bytes), opened.size), bytes.substr(0, kBuffer));
  }
}

// Waits until a reading thread has opened the file named name (it claims
// files in order, so every file before it has been claimed too): the
// threads run at their own pace, the run at the script's. False if none did
// within ten seconds.
bool openedAhead(const Script& script, const std::string& name) {
  for (int i = 0; i < 100000; ++i) {
    for (const Script::Open& open : script.opens()) {
      if (open.name == name && !open.byTheRun) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// Every open that a reading thread made asked for no lease to be waited for.
void expectThreadsWaitForNoLease(const Script& script) {
  for (const Script::Open& open : script.opens()) {
    if (!open.byTheRun) {
      EXPECT_EQ(open.purpose, For::kReadingAhead) << open.name;
    }
  }
}

// Whether the threads start, by which calls wait: two files in a row whose
// open or first read waits (beyond the processor time it takes) start them,
// from the third file on; one such file, calls that take the processor's
// time, or none that wait start nothing, and each file is then opened once,
// by the run, one at a time.
TEST(ReadAheadScheduler, StartsWhereTwoFilesInARowWaitedAndNowhereElse) {
  struct Case {
    const char* what;
    std::set<std::size_t> opensWait;  // files whose open waits
    std::set<std::size_t> readsWait;
    bool busyProcessor;  // the opens' time is the processor's
    std::size_t startsAt;  // the first file opened ahead, or 0
  };
  const Case cases[] = {
      {"no call waits", {}, {}, false, 0},
      {"only file 1 waits", {1}, {1}, false, 0},
      {"files 1 and 3 wait", {1, 3}, {1, 3}, false, 0},
      {"the opens of files 1 and 2 wait", {1, 2}, {}, false, 3},
      {"the reads of files 1 and 2 wait", {}, {1, 2}, false, 3},
      {"files 4 and 5 wait", {4, 5}, {4, 5}, false, 6},
      {"a slow processor's opens", {1, 2, 3, 4}, {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFolder folder(30);
    for (const std::size_t f : c.opensWait) {
      folder.file(f).openWait = kWaits;
      if (c.busyProcessor) folder.file(f).openProcessor = kWaits;
    }
    for (const std::size_t f : c.readsWait) folder.file(f).readWait = kWaits;
    {
      Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
      // The threads start as the run takes the file before startsAt.
      std::size_t startedAfter = 0;
      for (std::size_t i = 0; i < folder.entries.size(); ++i) {
        static_cast<void>(ahead.take(i));
        if (ahead.reading() && startedAfter == 0) startedAfter = i + 1;
      }
      EXPECT_EQ(startedAfter + 1, c.startsAt == 0 ? 1 : c.startsAt);
    }
    for (const Script::Open& open : folder.script.opens()) {
      if (open.byTheRun) continue;
      const std::size_t f =
          static_cast<std::size_t>(open.name[1] - '0') * 10 + static_cast<std::size_t>(open.name[2] - '0');
      EXPECT_GE(f, c.startsAt) << open.name << " opened ahead";
    }
    if (c.startsAt == 0) {
      EXPECT_EQ(folder.script.opens().size(), folder.entries.size());
      EXPECT_EQ(folder.script.mostOpenAtOnce(), 1u);
    }
    expectThreadsWaitForNoLease(folder.script);
    EXPECT_EQ(folder.script.openNow(), 0u);
  }
}

// The files held ahead never take the handles the run needs: as many as
// the handles left allow, less those kept spare, and none at all where no
// more than those are left. Counted at once: the files held ahead and the
// one in hand.
TEST(ReadAheadScheduler, HoldsNoMoreFilesThanTheHandlesLeftAllow) {
  struct Case {
    std::size_t handlesLeft;
    std::size_t depth;  // files held ahead at most; 0: no thread starts
  };
  const Case cases[] = {{platform::kNoHandleLimit, 16}, {100, 16}, {19, 16}, {16, 13}, {5, 2}, {4, 1}, {3, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.handlesLeft) + " handles left");
    ScriptedFolder folder(40);
    folder.allWait();
    folder.script.handlesLeft = c.handlesLeft;
    {
      Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
      takeEvery(ahead, folder);
      EXPECT_EQ(ahead.reading(), c.depth != 0);
      EXPECT_EQ(ahead.depth(), c.depth);
    }
    // The run's own (the first two files) and, once the threads run, the
    // files ahead and the one in hand.
    EXPECT_LE(folder.script.mostOpenAtOnce(), c.depth + 1);
    if (c.depth == 0) {
      EXPECT_EQ(folder.script.mostOpenAtOnce(), 1u);
    }
    EXPECT_EQ(folder.script.openNow(), 0u);
  }
}

// What fails ahead is left to the run, which meets it itself: an open that
// fails ahead, a read that fails ahead (the file is not kept as what it
// read), and an open of the run's own that lacks handles while files are
// held ahead, which ends the reading ahead for good (every file it held
// closed) and is made once more.
TEST(ReadAheadScheduler, WhatFailsAheadIsLeftToTheRun) {
  struct Case {
    const char* what;
    void (*script)(ScriptedFolder& folder);
    std::size_t opensOfTheFile;  // of f20.adb
    bool readingAtTheEnd;
  };
  const Case cases[] = {
      {"the open of file 20 fails ahead", [](ScriptedFolder& f) { f.file(20).aheadOpenError = EIO; }, 2, true},
      {"the read of file 20 fails ahead", [](ScriptedFolder& f) { f.file(20).aheadReadFails = true; }, 2, true},
      {"then the run's own open of file 20 lacks handles",
       [](ScriptedFolder& f) {
         f.file(20).aheadOpenError = EIO;
         f.file(20).failingRunOpens = 1;
       },
       3, false},
      {"the run's open lacks handles in the system's table",
       [](ScriptedFolder& f) {
         f.file(20).aheadOpenError = EIO;
         f.file(20).failingRunOpens = 1;
         f.file(20).runOpenError = ENFILE;
       },
       3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFolder folder(40);
    folder.allWait();
    c.script(folder);
    Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
    for (std::size_t i = 0; i < 19; ++i) static_cast<void>(ahead.take(i));
    ASSERT_TRUE(ahead.reading());
    ASSERT_TRUE(openedAhead(folder.script, "f21.adb"));
    {
      Scheduler::Opened opened = ahead.take(19);
      ASSERT_TRUE(opened.file.isOpen());
      EXPECT_TRUE(opened.whole);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.bytes), opened.size), folder.file(20).bytes);
      EXPECT_EQ(folder.script.opensOf("f20.adb"), c.opensOfTheFile);
      EXPECT_EQ(ahead.reading(), c.readingAtTheEnd);
      // Ended: nothing held but the file in hand.
      if (!c.readingAtTheEnd) {
        EXPECT_EQ(folder.script.openNow(), 1u);
      }
    }
    std::size_t aheadAfter = 0;
    const std::size_t before = folder.script.opens().size();
    for (std::size_t i = 20; i < 40; ++i) static_cast<void>(ahead.take(i));
    const std::vector<Script::Open> opens = folder.script.opens();
    for (std::size_t i = before; i < opens.size(); ++i) aheadAfter += opens[i].byTheRun ? 0 : 1;
    if (!c.readingAtTheEnd) {
      EXPECT_EQ(aheadAfter, 0u);
    }
    expectThreadsWaitForNoLease(folder.script);
  }
}

// Only what is a regular file is opened ahead: an entry whose kind the
// listing does not tell (or a link) that a lookup finds a FIFO, a device or
// a folder is the run's to open at its turn.
TEST(ReadAheadScheduler, OpensAheadNothingButRegularFiles) {
  for (const auto kind : {platform::FileLookup::Kind::kOther, platform::FileLookup::Kind::kDirectory,
                          platform::FileLookup::Kind::kMissing, platform::FileLookup::Kind::kFile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScriptedFolder folder(30, 100, Kind::kMayBeLink);
    folder.allWait();
    folder.file(10).kind = kind;
    Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
    for (std::size_t i = 0; i < 9; ++i) static_cast<void>(ahead.take(i));
    ASSERT_TRUE(openedAhead(folder.script, "f11.adb"));
    for (std::size_t i = 9; i < 30; ++i) static_cast<void>(ahead.take(i));
    std::size_t aheadOfIt = 0;
    for (const Script::Open& open : folder.script.opens()) {
      if (open.name == "f10.adb" && !open.byTheRun) ++aheadOfIt;
    }
    EXPECT_EQ(aheadOfIt, kind == platform::FileLookup::Kind::kFile ? 1u : 0u);
    expectThreadsWaitForNoLease(folder.script);
    EXPECT_EQ(folder.script.opensOf("f10.adb"), 1u);
  }
}

// A file is whole only once a read says it ended, never for the size an
// open told: a file told 0 bytes long that holds three buffers comes with
// its first buffer, to be read on at its turn, ahead and by the run alike;
// one that was told large is only opened ahead, and read from its start.
TEST(ReadAheadScheduler, TakesNoFileAsEndedBeforeAReadSaysSo) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t told;
    bool readAhead;  // its bytes come read ahead (else it is opened alone)
  };
  const Case cases[] = {{"small, told 0", 100, 0, true},
                        {"three buffers, told 0", 3 * kBuffer, 0, true},
                        {"three buffers, told 100", 3 * kBuffer, 100, true},
                        {"a buffer exactly", kBuffer, kBuffer, true},
                        {"small, told three buffers", 100, 3 * kBuffer, false}};
  for (const Case& c : cases) {
    for (const std::size_t file : {std::size_t{1}, std::size_t{10}}) {
      SCOPED_TRACE(std::string(c.what) + (file == 1 ? ", opened by the run" : ", opened ahead"));
      ScriptedFolder folder(20);
      folder.allWait();
      folder.file(file).bytes = std::string(c.size, 'x');
      folder.file(file).toldSize = c.told;
      Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
      for (std::size_t i = 0; i + 1 < file; ++i) static_cast<void>(ahead.take(i));
      if (file > 1) {
        ASSERT_TRUE(openedAhead(folder.script, "f11.adb"));
      }
      Scheduler::Opened opened = ahead.take(file - 1);
      ASSERT_TRUE(opened.file.isOpen());
      EXPECT_EQ(opened.whole, c.size < kBuffer && (file == 1 || c.readAhead));
      if (file == 1 || c.readAhead) {
        ASSERT_NE(opened.bytes, nullptr);
        EXPECT_EQ(opened.size, std::min(c.size, kBuffer));
      } else {
        EXPECT_EQ(opened.bytes, nullptr);
      }
    }
  }
}

// Where inputs are to be looked up and lookups wait, the threads look up
// the wanted ones in listing order, each once, and nothing else; the run's
// lookup of each gives what was found. A stop during the lookups ends them:
// no lookup begins after it.
TEST(ReadAheadScheduler, LooksUpTheWantedInputsOnceAndNoneAfterAStop) {
  for (const std::size_t stopAfter : {std::size_t{0}, std::size_t{3}, std::size_t{12}}) {
    SCOPED_TRACE(stopAfter == 0 ? "no stop" : "a stop after " + std::to_string(stopAfter) + " lookups");
    ScriptedFolder folder(60);
    for (auto& [name, file] : folder.script.files) file.lookupWait = kWaits;
    folder.script.stopAfterLookups = stopAfter;
    std::vector<std::uint8_t> wanted(folder.entries.size());
    std::size_t wantedCount = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      wanted[i] = i % 3 != 1;
      wantedCount += wanted[i];
    }
    Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
    ahead.lookUpAhead(wanted);
    std::size_t looked = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == 0) continue;
      if (folder.script.stopped()) break;
      const platform::FileLookup found = ahead.lookUp(i);
      EXPECT_TRUE(found.id.isSameAs(platform::FileId{1, std::hash<std::string>()(folder.entries[i].name()), true}));
      ++looked;
    }
    ahead.end();
    const std::vector<std::string> lookups = folder.script.lookups();
    // None after the stop but those claimed before it, at most one a thread.
    EXPECT_LE(folder.script.lookupsAfterTheStop(), ReadAheadRule::kLookupThreads);
    std::set<std::string> once(lookups.begin(), lookups.end());
    EXPECT_EQ(once.size(), lookups.size()) << "a file looked up twice";
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == 0) {
        EXPECT_EQ(once.count(folder.entries[i].name()), 0u) << folder.entries[i].name();
      }
    }
    if (stopAfter == 0) {
      EXPECT_EQ(lookups.size(), wantedCount);
      EXPECT_EQ(looked, wantedCount);
    } else {
      EXPECT_LE(lookups.size(), stopAfter + ReadAheadRule::kLookupThreads);
    }
  }
}

// Once the lookups are made and the run has taken its first file, the files
// are read ahead as ever (none before: the tables are emptied meanwhile); a
// file whose kind the listing did not tell is opened ahead by what its
// lookup found, with no lookup of its own.
TEST(ReadAheadScheduler, ReadsAheadAfterTheLookupsWithWhatTheyFound) {
  ScriptedFolder folder(40, 100, Kind::kMayBeLink);
  for (auto& [name, file] : folder.script.files) file.lookupWait = file.openWait = file.readWait = kWaits;
  folder.file(7).kind = platform::FileLookup::Kind::kOther;
  Scheduler ahead(ScriptedSystem(folder.script), folder.entries);
  ahead.lookUpAhead(std::vector<std::uint8_t>(folder.entries.size(), 1));
  for (std::size_t i = 0; i < folder.entries.size(); ++i) static_cast<void>(ahead.lookUp(i));
  ASSERT_TRUE(ahead.reading());
  folder.file(7).kind = platform::FileLookup::Kind::kFile;  // what a second lookup would find
  // Nothing is opened before the run takes its first file (its tables are
  // being emptied meanwhile): the threads are given a moment to try.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(folder.script.opens().empty());
  std::vector<Scheduler::Opened> taken;
  taken.push_back(ahead.take(0));
  ASSERT_TRUE(openedAhead(folder.script, "f08.adb"));
  for (std::size_t i = 0; i < folder.entries.size(); ++i) {
    if (i == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken[0].bytes), taken[0].size), folder.file(1).bytes);
      continue;
    }
    SCOPED_TRACE(folder.entries[i].name());
    Scheduler::Opened opened = ahead.take(i);
    ASSERT_TRUE(opened.file.isOpen());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.bytes), opened.size), folder.file(i + 1).bytes);
  }
  EXPECT_EQ(folder.script.lookups().size(), folder.entries.size());
  std::size_t aheadOf7 = 0;
  for (const Script::Open& open : folder.script.opens()) aheadOf7 += open.name == "f07.adb" && !open.byTheRun;
  EXPECT_EQ(aheadOf7, 0u);
  expectThreadsWaitForNoLease(folder.script);
}

}  // namespace
}  // namespace kestrum::testing
