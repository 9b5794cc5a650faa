// Measures Kestrum against its I/O floor, side by side, and its peak memory.
//
// Usage: kestrum_bench [--kestrum PATH] [--floor PATH] [--launcher PROGRAM] [--rounds N] [--dir DIR]
//                      [--keep] [--only deep|wide|rows|instructions|memory|slow]
//
// Makes the corpora with the project's encoder in a temporary folder:
//   deep  100 files of 10,000 records (1,000,000 rows)
//   wide  20,000 files of 10 records
// then runs a warm-up of each program and N rounds of both, in turns (the
// one that goes first changes every round), and prints the median of the
// ratios with their interquartile range; reports the per-file costs (the
// listing and the sort, measured in-process); times the row's formatting
// in-process (ns a row over 100,000 records in memory, pinned to one CPU,
// median of 21 passes) beside callgrind's count of instructions a row (10
// files of 10,000 records, when valgrind is there); and times Kestrum
// against 16 parallel readers of the same files on slow storage (a FUSE view
// that waits before each lookup, open and read and keeps no name:
// tests/slow_fs.py --lookups), 300 files at 2 ms and 100 files at 20 ms a
// call, with the moment of its first line, when FUSE can be mounted.
// --launcher runs Kestrum and the floor through it (wine64 for Kestrum.exe
// and io_floor.exe). Exits 1 when a target does not hold.
#include <sched.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adb/adb_format.h"
#include "export/conversion_order.h"
#include "export/table_rows.h"
#include "platform/listing.h"
#include "tests/adb_encoder.h"
#include "tests/process_runner.h"

namespace enc = kestrum::encoder;
namespace fs = std::filesystem;

namespace {

struct Options {
  std::string kestrum = KESTRUM_BENCH_EXE;
  std::string floor = KESTRUM_BENCH_FLOOR;
  std::string launcher;  // runs Kestrum and the floor (wine64), or empty
  int rounds = 11;
  std::string dir;
  bool keep = false;
  std::string only;  // one of deep, wide, rows, instructions, memory, slow; empty for all
};

struct Sample {
  double seconds = 0;
  double userSeconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs program with args in cwd, standard output to /dev/null, the error
// stream to errPath when one is given, through the tests' process runner
// (and launcher, when one is given).
Sample runTimed(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& errPath = "", const std::string& launcher = "") {
  std::vector<std::string> command;
  if (!launcher.empty()) command.push_back(launcher);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  kestrum::testing::RunOptions options;
  options.cwd = cwd;
  options.outFile = "/dev/null";
  options.errFile = errPath;
  const kestrum::testing::RunResult r = kestrum::testing::runCommand(command, options);
  Sample s;
  s.seconds = r.seconds;
  s.userSeconds = r.userSeconds;
  s.peakKiB = r.peakKiB;
  s.status = r.status;
  return s;
}

// The two runs of round number round, in turns: the one that goes first
// changes every round, so that neither always meets the other's
// after-effects.
template <typename First, typename Second>
void inTurns(int round, const First& first, const Second& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

// The q-quantile of v (0.5: the median), between its two nearest values.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, v.size() - 1);
  return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// The median of v and, beside it, its interquartile range.
std::string medianAndRange(const std::vector<double>& v, const char* format = "%.3f") {
  char text[96];
  char low[32];
  char high[32];
  char middle[32];
  std::snprintf(middle, sizeof middle, format, median(v));
  std::snprintf(low, sizeof low, format, quantile(v, 0.25));
  std::snprintf(high, sizeof high, format, quantile(v, 0.75));
  std::snprintf(text, sizeof text, "%s (IQR %s-%s)", middle, low, high);
  return text;
}

// Records with varied values: random float bit patterns (NaNs and
// infinities among them), all-ones words, names that need quoting.
class RecordMaker {
 public:
  enc::RecordValues next() {
    static const char* const kNames[] = {"walk", "run, fast", "say \"hi\"", "ABCDEFGHIJKLMNOP", "",
                                         "idle_loop_01", "line\nbreak", "jump"};
    enc::RecordValues r;
    r.name = kNames[random_() % 8];
    r.dword1 = random_() % 4 == 0 ? 0xFFFFFFFFu : random_();
    r.dword2 = random_();
    r.dword3 = random_() % 4 == 0 ? 0xFFFFFFFFu : random_();
    r.dword4 = random_() % 1000;
    r.dword5 = random_();
    r.float6 = enc::bitCast<float>(static_cast<std::uint32_t>(random_()));
    for (std::uint32_t& w : r.dword7To18) w = random_() % 3 == 0 ? random_() % 100 : random_();
    return r;
  }
  enc::HeaderValues header(std::int32_t count) {
    enc::HeaderValues h;
    h.name = "HEADER";
    h.animCount = count;
    h.dword1 = static_cast<std::int32_t>(random_());
    h.dword2 = -1;
    h.float3 = enc::bitCast<float>(static_cast<std::uint32_t>(random_()));
    h.float4 = 30.0f;
    h.float5 = 0.5f;
    return h;
  }

 private:
  std::mt19937 random_{12345};
};

void makeCorpus(const std::string& dir, int files, int recordsPerFile, RecordMaker& maker) {
  fs::create_directories(dir);
  for (int f = 0; f < files; ++f) {
    std::string bytes = enc::encodeHeader(maker.header(recordsPerFile));
    bytes.reserve(bytes.size() + 88u * static_cast<std::size_t>(recordsPerFile));
    for (int r = 0; r < recordsPerFile; ++r) bytes += enc::encodeRecord(maker.next());
    char name[32];
    std::snprintf(name, sizeof name, "/anim%05d.adb", f);
    enc::writeFileBytes(dir + name, bytes);
  }
}

// What the converter must hold on any machine: its time against the floor,
// the median of the rounds' ratios. Its extra user time per row and per file
// are printed beside it; an absolute time is the machine's, not a target.
struct Targets {
  double ratio;
};

bool benchCorpus(const Options& o, const std::string& name, const std::string& root, int files, int recordsPerFile,
                 const Targets& targets) {
  const std::string input = root + "/" + name;
  const std::string kestrumWork = root + "/" + name + "-kestrum";
  const std::string floorWork = root + "/" + name + "-floor";
  fs::create_directories(kestrumWork);
  fs::create_directories(floorWork);
  const std::size_t rows = static_cast<std::size_t>(files) * static_cast<std::size_t>(recordsPerFile);

  // Warm-up, which also gives the floor the converter's average line lengths.
  const Sample warm = runTimed(o.kestrum, {"u", input}, kestrumWork, "", o.launcher);
  if (warm.status != 0) throw std::runtime_error("Kestrum failed on " + name);
  const auto headerLength = [](const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::size_t n = 0;
    int c;
    while (f != nullptr && (c = std::fgetc(f)) != EOF && c != '\n') ++n;
    if (f != nullptr) std::fclose(f);
    return n + 1;
  };
  const std::string anmPath = kestrumWork + "/ADB_ANM.csv";
  const std::string adbPath = kestrumWork + "/ADB_ADB.csv";
  const std::size_t anmLine = (fs::file_size(anmPath) - headerLength(anmPath)) / rows;
  const std::size_t adbLine = (fs::file_size(adbPath) - headerLength(adbPath)) / static_cast<std::size_t>(files);
  const std::vector<std::string> floorArgs = {input, std::to_string(anmLine), std::to_string(adbLine)};
  if (runTimed(o.floor, floorArgs, floorWork, "", o.launcher).status != 0) {
    throw std::runtime_error("floor failed on " + name);
  }

  std::vector<double> kestrumTimes, floorTimes, extraUser, extraFile;
  long peak = 0;
  Sample k;
  Sample f;
  const auto check = [&name](const Sample& s) {
    if (s.status != 0) throw std::runtime_error("a run failed on " + name);
  };
  std::vector<double> ratios;
  for (int i = 0; i < o.rounds; ++i) {
    const auto converter = [&] { check(k = runTimed(o.kestrum, {"u", input}, kestrumWork, "", o.launcher)); };
    const auto floor = [&] { check(f = runTimed(o.floor, floorArgs, floorWork, "", o.launcher)); };
    inTurns(i, converter, floor);
    kestrumTimes.push_back(k.seconds);
    floorTimes.push_back(f.seconds);
    ratios.push_back(k.seconds / f.seconds);
    extraUser.push_back((k.userSeconds - f.userSeconds) * 1e9 / static_cast<double>(rows));
    extraFile.push_back((k.seconds - f.seconds) * 1e6 / files);
    peak = std::max(peak, k.peakKiB);
  }
  const double ratio = median(ratios);
  const double kestrumMedian = median(kestrumTimes);
  std::printf("%-5s %6d files %8zu rows  line %3zu B  Kestrum %8.3f s  floor %8.3f s  ratio %s\n", name.c_str(), files,
              rows, anmLine, kestrumMedian, median(floorTimes), medianAndRange(ratios).c_str());
  std::printf("      extra user time %s ns a row, extra time %s us a file, %.0f rows/s, peak %ld KiB\n",
              medianAndRange(extraUser, "%.1f").c_str(), medianAndRange(extraFile, "%.1f").c_str(),
              static_cast<double>(rows) / kestrumMedian, peak);
  std::fflush(stdout);
  bool holds = ratio <= targets.ratio;
  std::printf("  target converter/floor <= %.2f on %s (median of %d rounds): %s\n", targets.ratio, name.c_str(),
              o.rounds, holds ? "holds" : "DOES NOT HOLD");
  return holds;
}

// The highest peak memory of three runs on input in work; earlierTable,
// when given, is copied to ADB_ADB.csv before each run. (It stays a file:
// whatever this process holds counts in a child's peak until it execs.)
long peakOf(const Options& o, const std::string& input, const std::string& work,
            const std::string& earlierTable = "") {
  fs::create_directories(work);
  long peak = 0;
  for (int run = 0; run < 3; ++run) {
    if (!earlierTable.empty()) {
      fs::copy_file(earlierTable, work + "/ADB_ADB.csv", fs::copy_options::overwrite_existing);
    }
    const Sample s = runTimed(o.kestrum, {"u", input}, work);
    if (s.status != 0) throw std::runtime_error("Kestrum failed on " + input);
    peak = std::max(peak, s.peakKiB);
  }
  return peak;
}

// Empty files named by pattern (a printf format taking the number) in dir.
void makeNames(const std::string& dir, const char* pattern, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[256];
    std::snprintf(name, sizeof name, pattern, i);
    enc::writeFileBytes(dir + "/" + name, "");
  }
}

// The program named name in a folder of PATH; empty if there is none.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = (colon > start ? dirs.substr(start, colon - start) : ".") + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// The converter's instructions a row, counted by callgrind (which counts
// instructions, not seconds: the same figure on a busy machine), start-up
// and per-file work included, over 10 files of 10,000 of deep's records.
bool benchInstructions(const Options& o, const std::string& root) {
  const std::string valgrind = findOnPath("valgrind");
  if (valgrind.empty()) {
    std::printf("instructions: not counted (no valgrind on PATH)\n");
    return true;
  }
  RecordMaker maker;  // seeded as deep's, so these are deep's first 10 files
  constexpr int kFiles = 10;
  constexpr int kRecords = 10000;
  const std::string input = root + "/instructions";
  const std::string work = input + "-kestrum";
  makeCorpus(input, kFiles, kRecords, maker);
  fs::create_directories(work);
  const std::string log = root + "/callgrind.txt";
  if (!o.launcher.empty()) {
    std::printf("instructions: not counted (callgrind counts a program of this system's, not one of a launcher's)\n");
    return true;
  }
  const Sample s = runTimed(valgrind, {"--tool=callgrind", "--callgrind-out-file=/dev/null", o.kestrum, "u", input},
                            work, log);
  if (s.status != 0) throw std::runtime_error("Kestrum under callgrind failed; see " + log);
  std::FILE* f = std::fopen(log.c_str(), "r");
  unsigned long long collected = 0;
  char line[512];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    const char* at = std::strstr(line, "Collected : ");
    if (at != nullptr) collected = std::strtoull(at + std::strlen("Collected : "), nullptr, 10);
  }
  if (f != nullptr) std::fclose(f);
  if (collected == 0) throw std::runtime_error("no instruction count in " + log);
  const double perRow = static_cast<double>(collected) / (kFiles * kRecords);
  constexpr double kTarget = 900;
  const bool holds = perRow <= kTarget;
  std::printf("instructions: %.0f a row (callgrind, %d files of %d records, start-up included)\n", perRow, kFiles,
              kRecords);
  std::printf("  target at most %.0f instructions a row: %s\n", kTarget, holds ? "holds" : "DOES NOT HOLD");
  return holds;
}

// The row's formatting alone, in this process: ns a row over 100,000
// records in memory, pinned to one CPU, the median of 21 passes (steady to
// a fraction of a nanosecond where whole runs spread by tens of per cent),
// beside callgrind's count: the two can move apart (an instruction fewer
// may cost a nanosecond more).
void benchRows() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<unsigned>(std::max(0, ::sched_getcpu())), &one);
  const bool pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
  RecordMaker maker;
  constexpr std::size_t kRecords = 100000;
  std::vector<kestrum::AnimRecord> records;
  records.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::string bytes = enc::encodeRecord(maker.next());
    records.push_back(kestrum::decodeRecord(reinterpret_cast<const unsigned char*>(bytes.data())));
  }
  kestrum::RowText row;
  std::size_t written = 0;
  std::vector<double> passes;
  for (int pass = 0; pass < 21; ++pass) {
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) {
      kestrum::formatAnmRow(row, static_cast<std::uint32_t>(i + 1), 1, records[i]);
      written += row.view().size();
    }
    passes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() * 1e9 / kRecords);
  }
  std::printf("rows: %s ns a row formatted in memory (%zu records, median of %zu passes%s; %zu bytes)\n",
              medianAndRange(passes, "%.1f").c_str(), kRecords, passes.size(), pinned ? ", one CPU" : "", written);
}

// The per-file costs that are the converter's own, measured in this
// process: the listing of wide (20,000 .adb names) and their sort, each the
// median of 11 passes.
void benchPerFile(const std::string& root) {
  const std::string folder = root + "/wide";
  if (!fs::is_directory(folder)) return;
  std::vector<double> listing, sorting;
  std::size_t count = 0;
  for (int pass = 0; pass < 11; ++pass) {
    // Opened anew each pass: a listing reads the folder to its end.
    const kestrum::platform::Directory directory = kestrum::platform::Directory::open(folder + "/");
    std::vector<kestrum::platform::DirectoryEntry> entries;
    kestrum::platform::Failure failure;
    auto began = std::chrono::steady_clock::now();
    if (!directory.list(kestrum::isAdbName, entries, failure)) throw std::runtime_error("cannot list " + folder);
    const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    count = entries.size();
    began = std::chrono::steady_clock::now();
    const std::vector<kestrum::platform::DirectoryEntry> sorted = kestrum::selectAdbNames(std::move(entries));
    const double sortedIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    listing.push_back(listed * 1e9 / static_cast<double>(count));
    sorting.push_back(sortedIn * 1e9 / static_cast<double>(count));
  }
  std::printf("per file (wide, %zu names, in-process): listing %s ns, sort %s ns\n", count,
              medianAndRange(listing, "%.0f").c_str(), medianAndRange(sorting, "%.0f").c_str());
}

// Kestrum on slow storage against what the storage allows: 16 readers of the
// same files side by side (xargs -P 16 cat), in turns, through a FUSE view
// that waits before every lookup, open and read, and keeps no name or
// attribute (as SMB, sshfs or a bucket mounted through FUSE): the time a run
// takes, and the moment its first line comes.
bool benchSlow(const Options& o, const std::string& root, RecordMaker& maker, int files, double delay) {
  constexpr double kTarget = 1.3;
  const std::string tag = "slow" + std::to_string(static_cast<int>(delay * 1000)) + "ms";
  const std::string input = root + "/" + tag;
  const std::string view = root + "/" + tag + "-view";
  const std::string work = root + "/" + tag + "-kestrum";
  makeCorpus(input, files, 10, maker);
  fs::create_directories(view);
  fs::create_directories(work);
  kestrum::testing::BackgroundRun server(
      {"/usr/bin/python3", std::string(KESTRUM_SOURCE_DIR) + "/tests/slow_fs.py", input, view, "--delay",
       std::to_string(delay), "--lookups"},
      kestrum::testing::RunOptions{}, kestrum::testing::BackgroundRun::Program::kAsGiven);
  bool mounted = false;
  for (int waited = 0; waited < 2000 && !mounted; ++waited) {
    struct statfs st;
    mounted = ::statfs(view.c_str(), &st) == 0 && static_cast<long>(st.f_type) == 0x65735546;  // FUSE_SUPER_MAGIC
    if (!mounted && server.endsWithin(0.005)) break;
  }
  if (!mounted) {
    std::printf("%s: not measured (no FUSE view could be mounted: Debian's python3-fusepy and fuse3, /dev/fuse)\n",
                tag.c_str());
    return true;
  }
  const std::vector<std::string> readers = {"sh", "-c", "ls | xargs -P 16 -n 10 cat > /dev/null"};
  std::vector<double> kestrumTimes, firstLines, readerTimes, ratios;
  bool failed = runTimed(o.kestrum, {"u", view}, work, "", o.launcher).status != 0;
  for (int i = 0; i < o.rounds && !failed; ++i) {
    double total = 0;
    double first = 0;
    double readersTook = 0;
    const auto converter = [&] {
      kestrum::testing::RunOptions options;
      options.cwd = work;
      std::vector<std::string> command;
      if (!o.launcher.empty()) command.push_back(o.launcher);
      command.insert(command.end(), {o.kestrum, "u", view});
      const auto began = std::chrono::steady_clock::now();
      kestrum::testing::BackgroundRun run(command, options, kestrum::testing::BackgroundRun::Program::kAsGiven);
      failed = failed || !run.awaitOutput("Processing file: ");
      first = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      failed = failed || run.finish().status != 0;
      total = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    const auto theReaders = [&] {
      const Sample r = runTimed(readers[0], {readers[1], readers[2]}, view);
      failed = failed || r.status != 0;
      readersTook = r.seconds;
    };
    inTurns(i, converter, theReaders);
    kestrumTimes.push_back(total);
    firstLines.push_back(first);
    readerTimes.push_back(readersTook);
    ratios.push_back(total / readersTook);
  }
  for (const char* unmount : {"fusermount3", "fusermount", "umount"}) {
    const std::vector<std::string> args = std::string(unmount) == "umount" ? std::vector<std::string>{view}
                                                                           : std::vector<std::string>{"-u", view};
    if (!findOnPath(unmount).empty() && runTimed(unmount, args, root).status == 0) break;
  }
  server.endsWithin(10);
  if (failed) throw std::runtime_error("a run on slow storage failed");
  const double ratio = median(ratios);
  // The first line comes after every input that may be a link is looked up
  // (the view lists no kinds: each of them), 16 at a time and more, one
  // round trip each: within those rounds and 16 waits more (the run's own
  // first lookups, its first open and read).
  const double sixteenLookups = (static_cast<double>((files + 15) / 16) + 16) * delay;
  const bool holds = ratio <= kTarget && median(firstLines) <= sixteenLookups;
  std::printf("%s %4d files, %.0f ms before each lookup, open and read  Kestrum %8.3f s (first line %.3f s)  "
              "16 readers %8.3f s  ratio %s\n",
              tag.c_str(), files, delay * 1000, median(kestrumTimes), median(firstLines), median(readerTimes),
              medianAndRange(ratios).c_str());
  std::printf("  target Kestrum/readers <= %.2f, first line within %.3f s (the lookups 16 at a time, 16 waits): %s\n", kTarget,
              sixteenLookups, holds ? "holds" : "DOES NOT HOLD");
  return holds;
}

bool benchMemory(const Options& o, const std::string& root, RecordMaker& maker) {
  long peaks[2] = {0, 0};
  const int sizes[2] = {1000, 1000000};
  for (int i = 0; i < 2; ++i) {
    const std::string input = root + "/mem" + std::to_string(sizes[i]);
    makeCorpus(input, 1, sizes[i], maker);
    peaks[i] = peakOf(o, input, input + "-kestrum");
  }
  const long growth = peaks[1] - peaks[0];
  const bool holds = growth <= 1024;
  std::printf("memory: one file of 1,000 records %ld KiB, of 1,000,000 records %ld KiB (%+ld KiB)\n", peaks[0],
              peaks[1], growth);
  std::printf("  target peak memory within 1 MiB: %s\n", holds ? "holds" : "DOES NOT HOLD");

  // An earlier ADB_ADB.csv is emptied where it lies (on Windows its bytes are
  // kept aside in pieces), whatever its size.
  const std::string handMade = root + "/hand-made.csv";
  {
    std::string lines;
    while (lines.size() < (std::size_t{1} << 20)) lines += "1,edited,by hand,0,0,0,0,0,\n";
    std::FILE* f = std::fopen(handMade.c_str(), "wb");
    for (int i = 0; f != nullptr && i < 64; ++i) std::fwrite(lines.data(), 1, lines.size(), f);
    if (f == nullptr || std::fclose(f) != 0) throw std::runtime_error("cannot write " + handMade);
  }
  const std::string mem1000 = root + "/mem" + std::to_string(sizes[0]);
  const long keptPeak = peakOf(o, mem1000, mem1000 + "-kept", handMade);
  const bool keptFlat = keptPeak - peaks[0] <= 1024;
  std::printf("memory: the same file over an earlier ADB_ADB.csv of 64 MiB %ld KiB (%+ld KiB)\n", keptPeak,
              keptPeak - peaks[0]);
  std::printf("  target an earlier table costs no memory (within 1 MiB): %s\n", keptFlat ? "holds" : "DOES NOT HOLD");

  // Names that are not .adb cost nothing; each .adb name costs its bytes and
  // a small constant.
  constexpr int kOthers = 200000;
  constexpr int kMatching = 100000;
  const std::string others = root + "/others";
  makeCorpus(others, 1, 1000, maker);
  makeNames(others, "a-file-that-is-no-animation-database-but-has-a-long-name-%06d.adb.txt", kOthers);
  const long othersPeak = peakOf(o, others, others + "-kestrum");
  const std::string matching = root + "/matching";
  makeNames(matching, "animation-%06d.adb", kMatching);
  const long matchingPeak = peakOf(o, matching, matching + "-kestrum");
  const double perName = static_cast<double>(matchingPeak - peaks[0]) * 1024.0 / kMatching;
  const bool flat = othersPeak - peaks[0] <= 1024;
  std::printf("memory: one .adb among %d other names %ld KiB (%+ld KiB); %d .adb names (20 bytes each) %ld KiB, "
              "%.0f bytes per name\n",
              kOthers, othersPeak, othersPeak - peaks[0], kMatching, matchingPeak, perName);
  std::printf("  target other names cost nothing (within 1 MiB): %s\n", flat ? "holds" : "DOES NOT HOLD");
  return holds && keptFlat && flat;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--kestrum" && hasValue) {
      o.kestrum = argv[++i];
    } else if (arg == "--floor" && hasValue) {
      o.floor = argv[++i];
    } else if ((arg == "--rounds" || arg == "--pairs") && hasValue) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--launcher" && hasValue) {
      o.launcher = argv[++i];
    } else if (arg == "--dir" && hasValue) {
      o.dir = argv[++i];
    } else if (arg == "--only" && hasValue) {
      o.only = argv[++i];
    } else if (arg == "--keep") {
      o.keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: kestrum_bench [--kestrum PATH] [--floor PATH] [--launcher PROGRAM] [--rounds N] "
                   "[--dir DIR] [--keep] [--only deep|wide|rows|instructions|memory|slow]\n");
      return 2;
    }
  }
  try {
    std::string root = o.dir;
    if (root.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrum-bench-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      root = pattern;
    }
    o.kestrum = fs::absolute(o.kestrum).string();
    o.floor = fs::absolute(o.floor).string();
    std::printf("Kestrum %s\nfloor   %s\n%s%s%scorpora %s\nrounds  %d after a warm-up, in turns, nproc %u\n",
                o.kestrum.c_str(), o.floor.c_str(), o.launcher.empty() ? "" : "through ", o.launcher.c_str(),
                o.launcher.empty() ? "" : "\n", root.c_str(), o.rounds, std::thread::hardware_concurrency());
    std::fflush(stdout);
    RecordMaker maker;
    const auto wanted = [&o](const char* part) { return o.only.empty() || o.only == part; };
    bool ok = true;
    if (wanted("deep")) {
      makeCorpus(root + "/deep", 100, 10000, maker);
      ok = benchCorpus(o, "deep", root, 100, 10000, {1.18}) && ok;
    }
    if (wanted("wide")) {
      makeCorpus(root + "/wide", 20000, 10, maker);
      ok = benchCorpus(o, "wide", root, 20000, 10, {1.12}) && ok;
    }
    if (wanted("wide")) benchPerFile(root);
    if (wanted("rows")) benchRows();
    if (wanted("instructions")) ok = benchInstructions(o, root) && ok;
    if (wanted("memory")) ok = benchMemory(o, root, maker) && ok;
    if (wanted("slow")) {
      ok = benchSlow(o, root, maker, 300, 0.002) && ok;
      ok = benchSlow(o, root, maker, 100, 0.020) && ok;
    }
    if (!o.keep) fs::remove_all(root);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrum_bench: %s\n", e.what());
    return 2;
  }
}
