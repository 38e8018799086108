// The scrubs with 32-byte stores, built for AVX and run where the record's scrub path is AVX's:
// half the stores of the 16-byte form (64-byte stores were no faster: both fill L1 at its store
// rate).
#include <immintrin.h>

#include "cipher/common/clear_registers.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/common/stack_scrub_area.hpp"

namespace des_alg {
namespace {

using scrub_area::Pair;
using scrub_area::Stride;

// 32 bytes a store on 16-byte boundaries. A 32-byte aligned area would make clang realign the
// frame, which then starts up to 16 bytes below the caller's and leaves those uncleared. The
// unaligned store intrinsic: each compiler reads a reduced alignment on a vector type its own
// way (clang kept 32 on a `using` alias, GCC on a typedef) and then stores with VMOVDQA, which
// faults on the 16-byte boundaries.
__attribute__((always_inline)) inline void clear32(void* at) {
  _mm256_storeu_si256(static_cast<__m256i_u*>(at), _mm256_setzero_si256());
  __asm__ __volatile__("" : : "m"(*static_cast<Pair*>(at)));
}

} // namespace

// The registers first, then the stack (whose stores use only zeroed registers), then the
// general-purpose registers the scrub itself used last.
DES_ALG_SCRUB void scrub_stack_avx() {
  clear_vector_registers(); // zmm16-31 included: the gathered key schedule's AVX-512 registers
  clear_mask_registers();
  Pair area[scrub_bytes / sizeof(Pair)];
#pragma GCC unroll 64
  for (Pair& c : area) {
    clear32(&c);
  }
  clear_general_registers();
}

DES_ALG_SCRUB void scrub_stack_deep_avx(std::size_t bytes) {
  clear_vector_registers(); // all 32: the engine's AVX-512 variants use them
  clear_mask_registers();
  Stride area[scrub_area::strides];
#pragma GCC unroll 4
  for (std::size_t i = scrub_area::first_stride(bytes); i < scrub_area::strides; ++i) {
#pragma GCC unroll 4
    for (Pair& c : area[i].p) {
      clear32(&c);
    }
  }
  clear_general_registers();
}

} // namespace des_alg
