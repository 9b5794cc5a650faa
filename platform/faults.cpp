// The rules of the faults put into a run for the tests, and the global
// operator new and delete that count and fail allocations (platform/faults.h).
#include "platform/faults.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace kestrum::platform::faults {

namespace {

// Reads fault rules and allocation limits from environment variables and turns them into what a
// given call or allocation should suffer. readRules parses the rules into a fixed array; concerns
// and actionFor then consult that array on behalf of the calls, each rule counting its own matches
// in an atomic, so actionFor may run on several threads once the rules are read. Separately, the
// replaced operator new and delete go through allocate, which asks allocationFails before it takes
// a block from malloc. The rules and counters live in static storage, so keeping them allocates
// nothing through operator new.
struct Rule {
  char call[32] = {};
  char name[256] = {};  // empty: any file
  long nth = 0;
  std::atomic<long> seen{0};
  Action action;
};

// Rule holds an atomic and cannot be copied, so rules are filled in place. Entries below ruleCount
// are complete; ruleCount is a plain int, so reading the rules must be over before other threads
// consult them.
constexpr int kMaxRules = 16;
Rule rules[kMaxRules];
int ruleCount = 0;

// Copies text into a fixed field, cut to fit.
template <std::size_t N>
void copyInto(char (&field)[N], std::string_view text) {
  const std::size_t size = text.size() < N - 1 ? text.size() : N - 1;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (size > 0) std::memcpy(field, text.data(), size);
  field[size] = '\0';
}

// WHAT of a rule into its action; false if it means nothing here.
bool actionOf(std::string_view what, int (*errorNamed)(std::string_view), int (*stopNamed)(std::string_view),
              Action& action) {
  if (what == "HALF") {
    action.half = true;
    return true;
  }
  if (what == "SIZE0") {
    action.noSize = true;
    return true;
  }
  // SLOW alone waits 2 ms; digits after it replace that, so SLOW20 builds 2, then 20. Anything but
  // digits there makes the whole rule meaningless.
  if (what.substr(0, 4) == "SLOW") {
    action.waitMs = 2;
    if (what.size() > 4) {
      action.waitMs = 0;
      for (const char c : what.substr(4)) {
        if (c < '0' || c > '9') return false;
        action.waitMs = action.waitMs * 10 + static_cast<unsigned>(c - '0');
      }
    }
    return true;
  }
  // Both lookups answer a negative number for a word they do not know. Stops are tried before
  // errors, so a word known to both is a stop.
  if (const int signal = stopNamed(what); signal >= 0) {
    action.signal = signal;
    return true;
  }
  if (const int error = errorNamed(what); error >= 0) {
    action.fails = true;
    action.error = error;
    return true;
  }
  return false;
}

}  // namespace

// Ends the run: rule means nothing, for the reason given.
[[noreturn]] void refuse(std::string_view rule, const char* why) {
  // The rule is a view into a longer text with no terminator of its own, so its length is passed
  // as the precision.
  std::fprintf(stderr, "Kestrum: KESTRUM_FAIL_CALLS: the rule '%.*s' means nothing: %s\n",
               static_cast<int>(rule.size()), rule.data(), why);
  // _Exit runs no static destructors, so a refused run writes no allocation count either.
  std::fflush(stderr);
  std::_Exit(kMeaninglessRuleStatus);
}

bool readRules(const char* const* callNames, std::size_t callCount, int (*errorNamed)(std::string_view),
               int (*stopNamed)(std::string_view)) {
  const char* text = std::getenv("KESTRUM_FAIL_CALLS");
  if (text == nullptr) return false;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // Commas split the list before anything else is looked at, so a name cannot contain one. Empty
    // items, such as a trailing comma leaves, are skipped.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    if (ruleCount == kMaxRules) refuse(item, "there are more than 16 rules");
    // CALL[@NAME]:N:WHAT, NAME perhaps holding colons of its own.
    const std::size_t lastColon = item.rfind(':');
    // The colons are searched from the right so that those in NAME stay there: in
    // open@C:x:3:SLOW20 the head is open@C:x, N is 3 and WHAT is SLOW20. With the last colon at 0,
    // subtracting 1 would wrap around and search the whole item, hence the test.
    const std::size_t nthColon = lastColon == std::string_view::npos || lastColon == 0
                                     ? std::string_view::npos
                                     : item.rfind(':', lastColon - 1);
    if (nthColon == std::string_view::npos) refuse(item, "a rule is CALL[@NAME]:N:WHAT");
    const std::string_view head = item.substr(0, nthColon);
    const std::string_view nth = item.substr(nthColon + 1, lastColon - nthColon - 1);
    const std::string_view what = item.substr(lastColon + 1);
    const std::size_t at = head.find('@');
    const std::string_view call = head.substr(0, at);
    bool known = false;
    for (std::size_t i = 0; i < callCount && !known; ++i) known = call == callNames[i];
    if (!known) refuse(item, "no call of that name is made through the table of calls");
    // An empty stored name stands for any file, so a bare @ would silently widen the rule.
    if (at != std::string_view::npos && at + 1 == head.size()) refuse(item, "@ names no file");
    Rule& rule = rules[ruleCount];
    long n = 0;
    bool number = !nth.empty() && nth.size() <= 9;
    for (const char c : nth) {
      if (c < '0' || c > '9') number = false;
      n = n * 10 + (c - '0');
    }
    if (!number) refuse(item, "N is not a count (0 for every call, 1 for the first)");
    if (!actionOf(what, errorNamed, stopNamed, rule.action)) {
      refuse(item, "WHAT is no error, stop, SLOW, SLOW<ms>, HALF or SIZE0 of this system's");
    }
    rule.nth = n;
    copyInto(rule.call, call);
    copyInto(rule.name, at == std::string_view::npos ? std::string_view() : head.substr(at + 1));
    // Counted last, once every field is set.
    ++ruleCount;
  }
  return ruleCount > 0;
}

// Tells whether any rule is about this call, and through named whether at least one of them also
// asks for a certain file. No match is counted here.
bool concerns(std::string_view call, bool& named) {
  bool any = false;
  named = false;
  for (int i = 0; i < ruleCount; ++i) {
    if (call != rules[i].call) continue;
    any = true;
    named = named || rules[i].name[0] != '\0';
  }
  return any;
}

// Merges every rule that fires for this call: the longest wait wins, flags add up, and a later
// rule's signal or error replaces an earlier one's.
Action actionFor(std::string_view call, std::string_view name) {
  Action action;
  for (int i = 0; i < ruleCount; ++i) {
    Rule& rule = rules[i];
    if (call != rule.call) continue;
    if (rule.name[0] != '\0' && name != rule.name) continue;
    // The name is checked first, so a rule with a name counts just the calls on that name. With N
    // = 2 the first match gives 1 and passes, the second fires, the third passes again; N = 0
    // fires on each.
    const long seen = rule.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    if (rule.nth != 0 && seen != rule.nth) continue;
    const Action& what = rule.action;
    if (what.signal != 0) action.signal = what.signal;
    if (what.waitMs > action.waitMs) action.waitMs = what.waitMs;
    action.half = action.half || what.half;
    action.noSize = action.noSize || what.noSize;
    if (what.fails) {
      action.fails = true;
      action.error = what.error;
    }
  }
  return action;
}

namespace {

std::atomic<long long> allocations{0};
// Allocations can come from static initialisers of other files, before main. These variables are
// constant-initialised, so they are ready by then, and the environment is read on first use.
std::atomic<int> armed{0};  // 0: not yet, 1: reading, 2: read
long long failFrom = -1;
bool failOnwards = false;

// Writes the count where KESTRUM_COUNT_ALLOC says, once the program ends.
struct CountAtExit {
  ~CountAtExit() {
    const char* path = std::getenv("KESTRUM_COUNT_ALLOC");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%lld\n", allocations.load());
      std::fclose(file);
    }
  }
} countAtExit;

}  // namespace

// Counts this allocation, failed ones included, and says whether it must fail.
// KESTRUM_FAIL_ALLOC=3 fails the third alone, 3+ the third and all after it.
bool allocationFails() {
  if (armed.load(std::memory_order_acquire) != 2) {
    int none = 0;
    // One thread wins the exchange and reads the settings; others spin until the release store of
    // 2 makes failFrom and failOnwards visible to them.
    if (armed.compare_exchange_strong(none, 1)) {
      if (const char* n = std::getenv("KESTRUM_FAIL_ALLOC")) {
        char* end = nullptr;
        failFrom = std::strtoll(n, &end, 10);
        failOnwards = end != nullptr && *end == '+';
      }
      armed.store(2, std::memory_order_release);
    } else {
      while (armed.load(std::memory_order_acquire) != 2) {
      }
    }
  }
  const long long made = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return made == failFrom || (failOnwards && failFrom > 0 && made >= failFrom);
}

}  // namespace kestrum::platform::faults

// The global allocation functions, counted and failed as the rules say.
// Where a sanitizer brings allocation functions of its own, which cannot be
// replaced (ThreadSanitizer's), the linker hands every call of them to the
// wrappers below instead (--wrap), which count and fail and then call the
// sanitizer's; elsewhere they are replaced, over the C library's blocks,
// aligned ones keeping the start of their allocation just before them.
#if KESTRUM_WRAP_NEW
#include "platform/faults_wrap_new.inc"
#else
namespace {

void* allocate(std::size_t size) noexcept {
  if (kestrum::platform::faults::allocationFails()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment) < sizeof(void*) ? sizeof(void*)
                                                                          : static_cast<std::size_t>(alignment);
  // Leaves room for the pointer slot and the worst shift. With 8-byte pointers, alignment 64 and a
  // block at 0x1000, start is 0x1008, the result 0x1040, and the slot at 0x1038 holds 0x1000.
  void* block = allocate(size + align + sizeof(void*));
  if (block == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  auto* aligned = reinterpret_cast<void**>((start + align - 1) / align * align);
  aligned[-1] = block;
  return aligned;
}

// Takes back what allocateAligned gave, by freeing the address in the slot before it. A pointer
// from plain allocate has no such slot, so the two kinds must not be mixed.
void releaseAligned(void* block) noexcept {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block = allocateAligned(size, alignment)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(block); }
#endif
