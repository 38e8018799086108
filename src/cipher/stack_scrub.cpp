// scrub_stack: a frame of scrub_bytes zeros laid over whatever the caller's callees left.
//
// Plain vector stores: a string instruction or a memset call costs more to start than this
// area takes to clear. The zeroed area counts as read, so the stores are never dropped as dead.
#include "stack_scrub.hpp"

namespace des_alg {
namespace {

template <unsigned Bytes> inline __attribute__((always_inline)) void clear_area() {
  using Chunk = unsigned char __attribute__((vector_size(Bytes)));
  Chunk area[scrub_bytes / sizeof(Chunk)];
#pragma GCC unroll 64
  for (Chunk& c : area) {
    c = Chunk{};
  }
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

#if defined(__x86_64__)
// 32-byte stores where the CPU has AVX halve the count.
__attribute__((target("avx"), noinline)) void clear_area_avx() { clear_area<32>(); }
__attribute__((noinline)) void clear_area_sse2() { clear_area<16>(); }
#endif

} // namespace

#if defined(__x86_64__)
void scrub_stack() {
  if (__builtin_cpu_supports("avx")) {
    clear_area_avx();
  } else {
    clear_area_sse2();
  }
}
#else
// arm64: 16-byte registers, stored in pairs.
DES_ALG_NOINLINE void scrub_stack() { clear_area<16>(); }
#endif

} // namespace des_alg
