// scrub_stack: a frame of scrub_bytes zeros laid over whatever the caller's callees left.
//
// Plain vector stores: a string instruction or a memset call costs more to start than this
// area takes to clear. Every store counts as read, so none is dropped as dead or merged into a
// memset.
#include "stack_scrub.hpp"

namespace des_alg {
namespace {

using Lanes16 = unsigned long long __attribute__((vector_size(16)));
#if defined(__x86_64__)
using Lanes32 = unsigned long long __attribute__((vector_size(32)));

// 32-byte stores where the CPU has AVX halve the count.
__attribute__((target("avx"), noinline)) void clear_area_avx() {
  Lanes32 area[scrub_bytes / sizeof(Lanes32)];
#pragma GCC unroll 64
  for (Lanes32& c : area) {
    c = Lanes32{};
    __asm__ __volatile__("" : : "m"(c));
  }
}
#endif

DES_ALG_NOINLINE void clear_area_16() {
  Lanes16 area[scrub_bytes / sizeof(Lanes16)];
#pragma GCC unroll 64
  for (Lanes16& c : area) {
    c = Lanes16{};
    __asm__ __volatile__("" : : "m"(c));
  }
}

} // namespace

#if defined(__x86_64__)
void scrub_stack() {
  if (__builtin_cpu_supports("avx")) {
    clear_area_avx();
  } else {
    clear_area_16();
  }
}
#else
void scrub_stack() { clear_area_16(); }
#endif

} // namespace des_alg
