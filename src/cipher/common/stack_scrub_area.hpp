// The scrubs' areas and stores (stack_scrub.cpp, and stack_scrub_avx.cpp for CPUs with AVX).
//
// Plain vector stores: a string instruction or a memset call costs more to start than these
// areas take to clear. Every store counts as read, so none is dropped as dead or merged into a
// memset. A scrub stores only constants into its own frame, so it carries no stack canary.
#pragma once

#include <cstddef>

#include "cipher/common/lanes.hpp"
#include "cipher/common/stack_scrub.hpp"

#define DES_ALG_SCRUB __attribute__((noinline, no_stack_protector))

namespace des_alg {
namespace scrub_area {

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

// The deep area in strides of 128 bytes (engine runs ask for many kilobytes), 16-byte aligned:
// a wider alignment would realign the frame and leave a gap at its top, next to the caller's
// frame, where its callees' frames were. Callers' depths are proven within the area at compile
// time (the engine's static_assert); one beyond it would leave stack unscrubbed, so it stops the
// process instead.
struct Stride {
  Pair p[4];
};
static_assert(deep_scrub_bytes % sizeof(Stride) == 0, "whole strides");
inline constexpr std::size_t strides = deep_scrub_bytes / sizeof(Stride);

__attribute__((always_inline)) inline std::size_t first_stride(std::size_t bytes) {
  if (bytes > deep_scrub_bytes) {
    __builtin_trap();
  }
  return strides - (bytes + sizeof(Stride) - 1) / sizeof(Stride);
}

} // namespace scrub_area
} // namespace des_alg
