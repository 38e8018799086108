// Clearing the registers a call leaves behind. A call that handled key material returns with
// round keys, block halves or key-dependent lanes in the registers its callees may change; the
// caller (or whatever a signal pushes) could find them there. The callee-saved registers are
// restored to the caller's values on return, so only the others need clearing: on x86-64 the
// general-purpose caller-saved ones and the vector registers, on arm64 x0-x17 (x18 is the
// platform's), v0-v7, v16-v31 and the upper halves of v8-v15 (their lower halves are the
// caller's, restored by whoever saved them).
//
// Zeroing idioms only: on x86-64 they cost no execution unit at all.
#pragma once

#include "cipher/common/backend.hpp"

namespace des_alg {

// The last thing a function does after handling key material: nothing may be live in these
// registers after it but the return address and the callee-saved registers.
__attribute__((always_inline)) inline void clear_general_registers() {
#if defined(__x86_64__)
  __asm__ __volatile__("xor %%eax, %%eax\n\txor %%ecx, %%ecx\n\txor %%edx, %%edx\n\t"
                       "xor %%esi, %%esi\n\txor %%edi, %%edi\n\txor %%r8d, %%r8d\n\t"
                       "xor %%r9d, %%r9d\n\txor %%r10d, %%r10d\n\txor %%r11d, %%r11d"
                       :
                       :
                       : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
#elif defined(__aarch64__)
  __asm__ __volatile__("mov x0, xzr\n\tmov x1, xzr\n\tmov x2, xzr\n\tmov x3, xzr\n\t"
                       "mov x4, xzr\n\tmov x5, xzr\n\tmov x6, xzr\n\tmov x7, xzr\n\t"
                       "mov x8, xzr\n\tmov x9, xzr\n\tmov x10, xzr\n\tmov x11, xzr\n\t"
                       "mov x12, xzr\n\tmov x13, xzr\n\tmov x14, xzr\n\tmov x15, xzr\n\t"
                       "mov x16, xzr\n\tmov x17, xzr"
                       :
                       :
                       : "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11",
                         "x12", "x13", "x14", "x15", "x16", "x17");
#endif
}

__attribute__((always_inline)) inline void clear_upper_vector_registers();
__attribute__((always_inline)) inline void clear_baseline_vector_registers();

// The vector registers of the baseline instruction set: xmm0-15 (with AVX, VEX zeroing clears
// them at every width, zmm0-15 included), or NEON's; on x86-64 with AVX-512 zmm16-31 too, since
// a copy may have gone to the C library's memcpy (clang calls it for a 256-byte schedule), and
// glibc's copies there use ymm16 and up.
__attribute__((always_inline)) inline void clear_vector_registers() {
  clear_baseline_vector_registers();
#if defined(__x86_64__)
  clear_upper_vector_registers();
#endif
}

// The same without zmm16-31: for code that calls nothing outside the library's baseline code.
__attribute__((always_inline)) inline void clear_baseline_vector_registers() {
#if defined(__x86_64__)
  if (backend().registers != RegisterFile::sse2) {
#define DES_ALG_VZERO(n) "vpxor %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"
    __asm__ __volatile__(DES_ALG_VZERO(0) DES_ALG_VZERO(1) DES_ALG_VZERO(2) DES_ALG_VZERO(3)
                             DES_ALG_VZERO(4) DES_ALG_VZERO(5) DES_ALG_VZERO(6) DES_ALG_VZERO(7)
                                 DES_ALG_VZERO(8) DES_ALG_VZERO(9) DES_ALG_VZERO(10)
                                     DES_ALG_VZERO(11) DES_ALG_VZERO(12) DES_ALG_VZERO(13)
                                         DES_ALG_VZERO(14) DES_ALG_VZERO(15)
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#undef DES_ALG_VZERO
  } else {
#define DES_ALG_ZERO(n) "pxor %%xmm" #n ", %%xmm" #n "\n\t"
    __asm__ __volatile__(DES_ALG_ZERO(0) DES_ALG_ZERO(1) DES_ALG_ZERO(2) DES_ALG_ZERO(3)
                             DES_ALG_ZERO(4) DES_ALG_ZERO(5) DES_ALG_ZERO(6) DES_ALG_ZERO(7)
                                 DES_ALG_ZERO(8) DES_ALG_ZERO(9) DES_ALG_ZERO(10) DES_ALG_ZERO(11)
                                     DES_ALG_ZERO(12) DES_ALG_ZERO(13) DES_ALG_ZERO(14)
                                         DES_ALG_ZERO(15)
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#undef DES_ALG_ZERO
  }
#elif defined(__aarch64__)
  // v8-v15: only the upper halves are ours; the lower halves are left to the compiler, which
  // holds nothing there at this point of a function's end.
#define DES_ALG_MOVI(n) "movi v" #n ".2d, #0\n\t"
#define DES_ALG_UPPER(n) "mov v" #n ".d[1], xzr\n\t"
  __asm__ __volatile__(
      DES_ALG_MOVI(0) DES_ALG_MOVI(1) DES_ALG_MOVI(2) DES_ALG_MOVI(3) DES_ALG_MOVI(4)
          DES_ALG_MOVI(5) DES_ALG_MOVI(6) DES_ALG_MOVI(7) DES_ALG_MOVI(16) DES_ALG_MOVI(17)
              DES_ALG_MOVI(18) DES_ALG_MOVI(19) DES_ALG_MOVI(20) DES_ALG_MOVI(21) DES_ALG_MOVI(22)
                  DES_ALG_MOVI(23) DES_ALG_MOVI(24) DES_ALG_MOVI(25) DES_ALG_MOVI(26)
                      DES_ALG_MOVI(27) DES_ALG_MOVI(28) DES_ALG_MOVI(29) DES_ALG_MOVI(30)
                          DES_ALG_MOVI(31) DES_ALG_UPPER(8) DES_ALG_UPPER(9) DES_ALG_UPPER(10)
                              DES_ALG_UPPER(11) DES_ALG_UPPER(12) DES_ALG_UPPER(13)
                                  DES_ALG_UPPER(14) DES_ALG_UPPER(15)
      :
      :
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21",
        "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31");
#undef DES_ALG_MOVI
#undef DES_ALG_UPPER
#endif
}

// After AVX-512 code: the mask registers, which the gathered key schedule leaves its bits in.
__attribute__((always_inline)) inline void clear_mask_registers() {
#if defined(__x86_64__)
  if (backend().registers == RegisterFile::avx512) {
    // kxorw zeroes all 64 bits of a mask register; baseline code never holds anything there.
    __asm__ __volatile__("kxorw %%k0, %%k0, %%k0\n\tkxorw %%k1, %%k1, %%k1\n\t"
                         "kxorw %%k2, %%k2, %%k2\n\tkxorw %%k3, %%k3, %%k3\n\t"
                         "kxorw %%k4, %%k4, %%k4\n\tkxorw %%k5, %%k5, %%k5\n\t"
                         "kxorw %%k6, %%k6, %%k6\n\tkxorw %%k7, %%k7, %%k7" ::);
  }
#endif
}

// After AVX-512 code: zmm16-31 too (an EVEX zeroing of the 128-bit form clears the whole
// register).
__attribute__((always_inline)) inline void clear_upper_vector_registers() {
#if defined(__x86_64__)
  if (backend().registers == RegisterFile::avx512) {
#define DES_ALG_EZERO(n) "vpxord %%xmm" #n ", %%xmm" #n ", %%xmm" #n "\n\t"
    __asm__ __volatile__(DES_ALG_EZERO(16) DES_ALG_EZERO(17) DES_ALG_EZERO(18) DES_ALG_EZERO(19)
                             DES_ALG_EZERO(20) DES_ALG_EZERO(21) DES_ALG_EZERO(22) DES_ALG_EZERO(23)
                                 DES_ALG_EZERO(24) DES_ALG_EZERO(25) DES_ALG_EZERO(26)
                                     DES_ALG_EZERO(27) DES_ALG_EZERO(28) DES_ALG_EZERO(29)
                                         DES_ALG_EZERO(30) DES_ALG_EZERO(31)
                         :
                         :); // baseline code, where these are clearing, never holds anything there
#undef DES_ALG_EZERO
  }
#endif
}

} // namespace des_alg
