// scrub_stack: a frame of scrub_bytes zeros laid over whatever the caller's callees left, and the
// deep scrub's baseline form; 32-byte stores where the record says AVX (stack_scrub_avx.cpp).
#include "cipher/common/stack_scrub.hpp"

#include "cipher/common/clear_registers.hpp"
#include "cipher/common/lanes.hpp"
#include "cipher/common/stack_scrub_area.hpp"

namespace des_alg {
namespace {

using scrub_area::Pair;
using scrub_area::Stride;

#if defined(__x86_64__)
DES_ALG_SCRUB void scrub_stack_sse2() {
  clear_vector_registers();
  clear_mask_registers();
  Lanes128 area[scrub_bytes / sizeof(Lanes128)];
#pragma GCC unroll 64
  for (Lanes128& c : area) {
    c = Lanes128{};
    __asm__ __volatile__("" : : "m"(c));
  }
  clear_general_registers();
}
#endif

// A stride's four pairs. On arm64 four STPs from one base register: the compilers would form
// each store's address anew, eleven instructions a stride. The loops below take four strides a
// pass, so that little but the stores is left.
__attribute__((always_inline)) inline void clear(Stride& s) {
#if defined(__aarch64__)
  __asm__ __volatile__("stp %q1, %q1, [%2]\n\tstp %q1, %q1, [%2, #32]\n\t"
                       "stp %q1, %q1, [%2, #64]\n\tstp %q1, %q1, [%2, #96]"
                       : "=m"(s)
                       : "w"(Lanes128{}), "r"(&s));
#else
#pragma GCC unroll 4
  for (Pair& c : s.p) {
    scrub_area::clear(c);
  }
#endif
}

} // namespace

// The registers first, then the stack (whose stores use only zeroed registers), then the
// general-purpose registers the scrub itself used last.
#if defined(__x86_64__)
// Both forms are tail calls, so the area lies right below the caller's frame: a frame of this
// function's own between them would leave the gap above the area (its alignment slot) over
// the dead frames.
void scrub_stack() {
  if (backend().scrub == ScrubPath::avx) {
    scrub_stack_avx();
  } else {
    scrub_stack_sse2();
  }
}
#else
// arm64: 32 bytes a store, a pair of zeroed 16-byte registers, all sixteen STPs from one base
// register (the compilers would form most stores' addresses anew). The zero is made after the
// registers are cleared, or clang keeps it in a callee-saved register across them, which costs
// that register's save and restore.
DES_ALG_SCRUB void scrub_stack() {
  static_assert(scrub_bytes == 512, "sixteen pairs");
  clear_vector_registers();
  Lanes128 zero;
  __asm__ __volatile__("movi %0.2d, #0" : "=w"(zero));
  Pair area[scrub_bytes / sizeof(Pair)];
  __asm__ __volatile__("stp %q1, %q1, [%2]\n\tstp %q1, %q1, [%2, #32]\n\t"
                       "stp %q1, %q1, [%2, #64]\n\tstp %q1, %q1, [%2, #96]\n\t"
                       "stp %q1, %q1, [%2, #128]\n\tstp %q1, %q1, [%2, #160]\n\t"
                       "stp %q1, %q1, [%2, #192]\n\tstp %q1, %q1, [%2, #224]\n\t"
                       "stp %q1, %q1, [%2, #256]\n\tstp %q1, %q1, [%2, #288]\n\t"
                       "stp %q1, %q1, [%2, #320]\n\tstp %q1, %q1, [%2, #352]\n\t"
                       "stp %q1, %q1, [%2, #384]\n\tstp %q1, %q1, [%2, #416]\n\t"
                       "stp %q1, %q1, [%2, #448]\n\tstp %q1, %q1, [%2, #480]"
                       : "=m"(area)
                       : "w"(zero), "r"(area));
  clear_general_registers();
}
#endif

DES_ALG_SCRUB void scrub_stack_deep_baseline(std::size_t bytes) {
  clear_vector_registers();
#if defined(__x86_64__)
  clear_upper_vector_registers(); // the engine's AVX-512 variants use all 32
  clear_mask_registers();
#endif
  Stride area[scrub_area::strides];
#pragma GCC unroll 4
  for (std::size_t i = scrub_area::first_stride(bytes); i < scrub_area::strides; ++i) {
    clear(area[i]);
  }
  clear_general_registers();
}

} // namespace des_alg
