// Measures Kestrum against its I/O floor, side by side, and its peak memory.
//
// Usage: kestrum_bench [--kestrum PATH] [--floor PATH] [--pairs N] [--dir DIR] [--keep]
//                      [--only deep|wide|memory|instructions|slow] [--slow-delay SECONDS]
//
// Makes the corpora with the project's encoder in a temporary folder:
//   deep  100 files of 10,000 records (1,000,000 rows)
//   wide  20,000 files of 10 records
// then runs a warm-up of each program and N pairs (converter, floor, ...)
// and prints the medians; counts the converter's instructions a row under
// valgrind's callgrind (10 files of 10,000 records) when valgrind is there;
// and times Kestrum against 16 parallel readers of the same files on slow
// storage (300 small files behind a FUSE view that waits 2 ms before each
// open and read: tests/slow_fs.py) when FUSE can be mounted.
// Exits 1 when a target does not hold.
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/adb_encoder.h"
#include "tests/process_runner.h"

namespace enc = kestrum::encoder;
namespace fs = std::filesystem;

namespace {

struct Options {
  std::string kestrum = KESTRUM_BENCH_EXE;
  std::string floor = KESTRUM_BENCH_FLOOR;
  int pairs = 9;
  std::string dir;
  bool keep = false;
  std::string only;  // one of deep, wide, memory, instructions, slow; empty for all
  double slowDelay = 0.002;  // the slow storage's wait before each open and read
};

struct Sample {
  double seconds = 0;
  double userSeconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs program with args in cwd, standard output to /dev/null, the error
// stream to errPath when one is given, through the tests' process runner.
Sample runTimed(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& errPath = "") {
  std::vector<std::string> command = {program};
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// The targets, converter/floor at most these, and the converter's extra user
// time per row on deep (nanoseconds; 0 for none).
// What the converter must hold on any machine: its time against the floor.
// Its extra user time per row is printed beside it; an absolute time is the
// machine's, not a target.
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
  const Sample warm = runTimed(o.kestrum, {"u", input}, kestrumWork);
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
  if (runTimed(o.floor, floorArgs, floorWork).status != 0) throw std::runtime_error("floor failed on " + name);

  std::vector<double> kestrumTimes, floorTimes, ratios, extraUser;
  long peak = 0;
  for (int i = 0; i < o.pairs; ++i) {
    const Sample k = runTimed(o.kestrum, {"u", input}, kestrumWork);
    const Sample f = runTimed(o.floor, floorArgs, floorWork);
    if (k.status != 0 || f.status != 0) throw std::runtime_error("a run failed on " + name);
    kestrumTimes.push_back(k.seconds);
    floorTimes.push_back(f.seconds);
    ratios.push_back(k.seconds / f.seconds);
    extraUser.push_back((k.userSeconds - f.userSeconds) * 1e9 / static_cast<double>(rows));
    peak = std::max(peak, k.peakKiB);
  }
  const double ratio = median(ratios);
  const double kestrumMedian = median(kestrumTimes);
  const double extra = median(extraUser);
  std::printf("%-5s %6d files %8zu rows  line %3zu B  Kestrum %8.3f s  floor %8.3f s  ratio %.3f  "
              "extra user time %6.1f ns/row  %10.0f rows/s  peak %ld KiB\n",
              name.c_str(), files, rows, anmLine, kestrumMedian, median(floorTimes), ratio, extra,
              static_cast<double>(rows) / kestrumMedian, peak);
  std::fflush(stdout);
  bool holds = ratio <= targets.ratio;
  std::printf("  target converter/floor <= %.2f on %s: %s\n", targets.ratio, name.c_str(),
              holds ? "holds" : "DOES NOT HOLD");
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
  constexpr double kTarget = 1050;
  const bool holds = perRow <= kTarget;
  std::printf("instructions: %.0f a row (callgrind, %d files of %d records, start-up included)\n", perRow, kFiles,
              kRecords);
  std::printf("  target at most %.0f instructions a row: %s\n", kTarget, holds ? "holds" : "DOES NOT HOLD");
  return holds;
}

// Kestrum on slow storage against what the storage allows: 16 readers of the
// same files side by side (xargs -P 16 cat), in pairs, through a FUSE view
// that waits before every open and read.
bool benchSlow(const Options& o, const std::string& root, RecordMaker& maker) {
  constexpr int kFiles = 300;
  constexpr int kRecords = 10;
  constexpr double kTarget = 1.3;
  const std::string input = root + "/slow";
  const std::string view = root + "/slow-view";
  const std::string work = root + "/slow-kestrum";
  makeCorpus(input, kFiles, kRecords, maker);
  fs::create_directories(view);
  fs::create_directories(work);
  kestrum::testing::BackgroundRun server(
      {"/usr/bin/python3", std::string(KESTRUM_SOURCE_DIR) + "/tests/slow_fs.py", input, view, "--delay",
       std::to_string(o.slowDelay)},
      kestrum::testing::RunOptions{}, kestrum::testing::BackgroundRun::Program::kAsGiven);
  bool mounted = false;
  for (int waited = 0; waited < 2000 && !mounted; ++waited) {
    struct statfs st;
    mounted = ::statfs(view.c_str(), &st) == 0 && static_cast<long>(st.f_type) == 0x65735546;  // FUSE_SUPER_MAGIC
    if (!mounted && server.endsWithin(0.005)) break;
  }
  if (!mounted) {
    std::printf("slow: not measured (no FUSE view could be mounted: Debian's python3-fusepy and fuse3, /dev/fuse)\n");
    return true;
  }
  const std::vector<std::string> readers = {"sh", "-c", "ls | xargs -P 16 -n 10 cat > /dev/null"};
  std::vector<double> kestrumTimes, readerTimes, ratios;
  bool failed = runTimed(o.kestrum, {"u", view}, work).status != 0;
  for (int i = 0; i < o.pairs && !failed; ++i) {
    const Sample k = runTimed(o.kestrum, {"u", view}, work);
    const Sample r = runTimed(readers[0], {readers[1], readers[2]}, view);
    failed = k.status != 0 || r.status != 0;
    kestrumTimes.push_back(k.seconds);
    readerTimes.push_back(r.seconds);
    ratios.push_back(k.seconds / r.seconds);
  }
  for (const char* unmount : {"fusermount3", "fusermount", "umount"}) {
    const std::vector<std::string> args = std::string(unmount) == "umount" ? std::vector<std::string>{view}
                                                                           : std::vector<std::string>{"-u", view};
    if (!findOnPath(unmount).empty() && runTimed(unmount, args, root).status == 0) break;
  }
  server.endsWithin(10);
  if (failed) throw std::runtime_error("a run on slow storage failed");
  const double ratio = median(ratios);
  const bool holds = ratio <= kTarget;
  std::printf("slow  %6d files, %.0f ms before each open and read  Kestrum %8.3f s  16 readers %8.3f s  ratio %.3f\n",
              kFiles, o.slowDelay * 1000, median(kestrumTimes), median(readerTimes), ratio);
  std::printf("  target Kestrum/readers <= %.2f on slow storage: %s\n", kTarget, holds ? "holds" : "DOES NOT HOLD");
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
    } else if (arg == "--pairs" && hasValue) {
      o.pairs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && hasValue) {
      o.dir = argv[++i];
    } else if (arg == "--only" && hasValue) {
      o.only = argv[++i];
    } else if (arg == "--slow-delay" && hasValue) {
      o.slowDelay = std::atof(argv[++i]);
    } else if (arg == "--keep") {
      o.keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: kestrum_bench [--kestrum PATH] [--floor PATH] [--pairs N] [--dir DIR] [--keep] "
                   "[--only deep|wide|memory|instructions|slow] [--slow-delay SECONDS]\n");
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
    std::printf("Kestrum %s\nfloor   %s\ncorpora %s\npairs   %d after a warm-up, nproc %u\n", o.kestrum.c_str(),
                o.floor.c_str(), root.c_str(), o.pairs, std::thread::hardware_concurrency());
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
    if (wanted("instructions")) ok = benchInstructions(o, root) && ok;
    if (wanted("memory")) ok = benchMemory(o, root, maker) && ok;
    if (wanted("slow")) ok = benchSlow(o, root, maker) && ok;
    if (!o.keep) fs::remove_all(root);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrum_bench: %s\n", e.what());
    return 2;
  }
}
