// scrub_stack: a frame of scrub_bytes zeros laid over whatever the caller's callees left.
//
// Plain vector stores: a string instruction or a memset call costs more to start than this
// area takes to clear. Every store counts as read, so none is dropped as dead or merged into a
// memset. The scrub stores only constants into its own frame, so it carries no stack canary.
#include "cipher/common/stack_scrub.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cipher/common/clear_registers.hpp"
#include "cipher/common/lanes.hpp"

#define DES_ALG_SCRUB __attribute__((noinline, no_stack_protector))

namespace des_alg {
namespace {

// 32 bytes, cleared by stores that no compiler drops or merges.
struct Pair {
  Lanes128 low, high;
};
__attribute__((always_inline)) inline void clear(Pair& c) {
#if defined(__aarch64__)
  // one STP of a zeroed vector register (GCC would store pairs of zero general registers, 16
  // bytes at a time, and clang splits some pairs)
  __asm__ __volatile__("stp %q1, %q1, %0" : "=m"(c) : "w"(Lanes128{}));
#else
  c = Pair{};
  __asm__ __volatile__("" : : "m"(c));
#endif
}

#if defined(__x86_64__)
// 32 bytes a store on 16-byte boundaries. A 32-byte aligned area would make clang realign the
// frame, which then starts up to 16 bytes below the caller's and leaves those uncleared. The
// unaligned store intrinsic: each compiler reads a reduced alignment on a vector type its own
// way (clang kept 32 on a `using` alias, GCC on a typedef) and then stores with VMOVDQA, which
// faults on the 16-byte boundaries.
__attribute__((target("avx"), always_inline)) inline void clear32(void* at) {
  _mm256_storeu_si256(static_cast<__m256i_u*>(at), _mm256_setzero_si256());
  __asm__ __volatile__("" : : "m"(*static_cast<Pair*>(at)));
}

// 32-byte stores where the CPU has AVX halve the count.
__attribute__((target("avx"))) DES_ALG_SCRUB void clear_area_avx() {
  Pair area[scrub_bytes / sizeof(Pair)];
#pragma GCC unroll 64
  for (Pair& c : area) {
    clear32(&c);
  }
}

DES_ALG_SCRUB void clear_area_sse2() {
  Lanes128 area[scrub_bytes / sizeof(Lanes128)];
#pragma GCC unroll 64
  for (Lanes128& c : area) {
    c = Lanes128{};
    __asm__ __volatile__("" : : "m"(c));
  }
}
#endif

} // namespace

// The registers first, then the stack (whose stores use only zeroed registers), then the
// general-purpose registers the scrub itself used last.
#if defined(__x86_64__)
void scrub_stack() {
  clear_vector_registers(); // zmm16-31 included: the gathered key schedule's AVX-512 registers
  clear_mask_registers();
  if (scrub_with_avx()) {
    clear_area_avx();
  } else {
    clear_area_sse2();
  }
  clear_general_registers();
}
#else
// arm64: 32 bytes a store, a pair of zeroed 16-byte registers.
DES_ALG_SCRUB void scrub_stack() {
  clear_vector_registers();
  Pair area[scrub_bytes / sizeof(Pair)];
#pragma GCC unroll 64
  for (Pair& c : area) {
    clear(c);
  }
  clear_general_registers();
}
#endif

namespace {

// The deep area in strides of 128 bytes (engine runs ask for many kilobytes), 16-byte aligned:
// a wider alignment would realign the frame and leave a gap at its top, next to the caller's
// frame, where its callees' frames were. Callers' depths are proven within the area at compile
// time (the engine's static_assert); one beyond it would leave stack unscrubbed, so it stops the
// process instead.
struct Stride {
  Pair p[4];
};
static_assert(deep_scrub_bytes % sizeof(Stride) == 0, "whole strides");
constexpr std::size_t strides = deep_scrub_bytes / sizeof(Stride);

// A stride's four pairs. On arm64 four STPs from one base register: the compilers would form
// each store's address anew, eleven instructions a stride. The loops below take four strides a
// pass, so that little but the stores is left (a 128-block call's deep scrub: 1829 -> 958 on
// arm64).
__attribute__((always_inline)) inline void clear(Stride& s) {
#if defined(__aarch64__)
  __asm__ __volatile__("stp %q1, %q1, [%2]\n\tstp %q1, %q1, [%2, #32]\n\t"
                       "stp %q1, %q1, [%2, #64]\n\tstp %q1, %q1, [%2, #96]"
                       : "=m"(s)
                       : "w"(Lanes128{}), "r"(&s));
#else
#pragma GCC unroll 4
  for (Pair& c : s.p) {
    clear(c);
  }
#endif
}

__attribute__((always_inline)) inline std::size_t first_stride(std::size_t bytes) {
  if (bytes > deep_scrub_bytes) {
    __builtin_trap();
  }
  return strides - (bytes + sizeof(Stride) - 1) / sizeof(Stride);
}

} // namespace

#if defined(DES_ALG_DEEP_SCRUB_AVX)
// 32-byte stores where the CPU has AVX, unaligned into the 16-byte aligned area: half the stores
// of the 16-byte form (64-byte stores were no faster: both fill L1 at its store rate).

__attribute__((target("avx"))) DES_ALG_SCRUB void scrub_stack_deep_avx(std::size_t bytes) {
  clear_vector_registers(); // all 32: the engine's AVX-512 variants use them
  clear_mask_registers();
  Stride area[strides];
#pragma GCC unroll 4
  for (std::size_t i = first_stride(bytes); i < strides; ++i) {
#pragma GCC unroll 4
    for (Pair& c : area[i].p) {
      clear32(&c);
    }
  }
  clear_general_registers();
}
#endif

DES_ALG_SCRUB void scrub_stack_deep_baseline(std::size_t bytes) {
  clear_vector_registers();
#if defined(__x86_64__)
  clear_upper_vector_registers(); // the engine's AVX-512 variants use all 32
  clear_mask_registers();
#endif
  Stride area[strides];
#pragma GCC unroll 4
  for (std::size_t i = first_stride(bytes); i < strides; ++i) {
    clear(area[i]);
  }
  clear_general_registers();
}

} // namespace des_alg
