// Loading the library allocates nothing of its own: every heap call made while dlopen() runs is
// recorded with its caller, and none may come from the library's code (a C++ runtime's
// exception pool or any constructor would). The loader's own allocations for the new object are
// expected, and seeing them shows that the recording reaches calls made inside dlopen.
// Usage: dlopen_heap LIBRARY
#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

// Fixed storage: the recorder itself must not allocate.
constexpr std::size_t max_calls = 4096;
void* callers[max_calls];
std::size_t bytes[max_calls];
std::size_t calls = 0;
bool recording = false;

void note(void* caller, std::size_t size) {
  if (recording && calls < max_calls) {
    callers[calls] = caller;
    bytes[calls] = size;
    ++calls;
  }
}

} // namespace

#define DES_TEST_CALLER __builtin_extract_return_addr(__builtin_return_address(0))

extern "C" {
__attribute__((noinline)) void* malloc(std::size_t size) noexcept {
  note(DES_TEST_CALLER, size);
  return __libc_malloc(size);
}
__attribute__((noinline)) void* calloc(std::size_t count, std::size_t size) noexcept {
  note(DES_TEST_CALLER, count * size);
  return __libc_calloc(count, size);
}
__attribute__((noinline)) void* realloc(void* p, std::size_t size) noexcept {
  note(DES_TEST_CALLER, size);
  return __libc_realloc(p, size);
}
__attribute__((noinline)) void* memalign(std::size_t alignment, std::size_t size) noexcept {
  note(DES_TEST_CALLER, size);
  return __libc_memalign(alignment, size);
}
__attribute__((noinline)) void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  note(DES_TEST_CALLER, size);
  return __libc_memalign(alignment, size);
}
__attribute__((noinline)) int posix_memalign(void** out, std::size_t alignment,
                                             std::size_t size) noexcept {
  note(DES_TEST_CALLER, size);
  *out = __libc_memalign(alignment, size);
  return *out != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
void free(void* p) noexcept { __libc_free(p); }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dlopen_heap LIBRARY\n");
    return 2;
  }
  // The recorder sees this program's own calls (through a pointer the compiler cannot see
  // through, so the call is made).
  void* (*volatile allocate)(std::size_t) = malloc;
  recording = true;
  void* probe = allocate(24);
  recording = false;
  free(probe);
  if (calls != 1) {
    std::printf("FAIL: the recorder saw %zu calls of one malloc\n", calls);
    return 1;
  }

  calls = 0;
  recording = true;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  recording = false;
  if (library == nullptr) {
    std::printf("FAIL: dlopen: %s\n", dlerror());
    return 1;
  }
  if (calls == 0 || calls == max_calls) {
    std::printf("FAIL: %zu heap calls recorded during dlopen (the loader's must show)\n", calls);
    return 1;
  }
  // The library's extent, from one of its exported functions.
  Dl_info own;
  void* entry = dlsym(library, "_Z7des_encPhS_i");
  if (entry == nullptr || dladdr(entry, &own) == 0) {
    std::printf("FAIL: no des_enc in %s\n", argv[1]);
    return 1;
  }
  int failures = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    total += bytes[i];
    Dl_info at;
    if (dladdr(callers[i], &at) != 0 && at.dli_fbase == own.dli_fbase) {
      std::printf("FAIL: the library allocated %zu bytes at load (caller %p)\n", bytes[i],
                  callers[i]);
      ++failures;
    }
  }
  if (failures != 0) {
    return 1;
  }
  std::printf("dlopen: %zu heap calls, %zu bytes, all the loader's, none the library's\n", calls,
              total);
  return 0;
}
