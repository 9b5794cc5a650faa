// Preloaded into the program under test (LD_PRELOAD, glibc): makes its
// allocations fail from a given one on, as a system out of memory does.
//   KESTRUM_FAIL_ALLOC=N    the N-th allocation fails (counting from 1)
//   KESTRUM_FAIL_ALLOC=N+   the N-th and every one after it fail
//   KESTRUM_COUNT_ALLOC=F   the number of allocations made is written to F at exit
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

long long made = 0;
long long failFrom = -1;
bool failOnwards = false;
bool armed = false;

bool fails() {
  if (!armed) {
    armed = true;
    if (const char* n = std::getenv("KESTRUM_FAIL_ALLOC")) {
      char* end = nullptr;
      failFrom = std::strtoll(n, &end, 10);
      failOnwards = end != nullptr && *end == '+';
    }
  }
  ++made;
  const bool fail = made == failFrom || (failOnwards && failFrom > 0 && made >= failFrom);
  if (fail) errno = ENOMEM;
  return fail;
}

struct CountAtExit {
  ~CountAtExit() {
    const char* path = std::getenv("KESTRUM_COUNT_ALLOC");
    if (path == nullptr) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lld\n", made);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (::write(fd, text, static_cast<std::size_t>(length)) < 0) {
    }
    ::close(fd);
  }
} countAtExit;

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return fails() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) { return fails() ? nullptr : __libc_calloc(count, size); }
void* realloc(void* block, std::size_t size) { return fails() ? nullptr : __libc_realloc(block, size); }
void* memalign(std::size_t alignment, std::size_t size) {
  return fails() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *block = p;
  return 0;
}

}  // extern "C"
