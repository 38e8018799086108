// AVX-512's ternary logic for the bitsliced transform: any three-input function, one
// instruction, at each lane width. Included only by the files built for AVX-512 (the 256- and
// 128-bit forms need AVX-512VL); internal linkage, like the engine.
#pragma once

#include <immintrin.h>

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/common/compiler.hpp"

namespace des_alg {
namespace {
namespace bitslice {

template <typename Lanes> struct TernaryLogic {
  static constexpr CircuitForm form = CircuitForm::ternary;
#ifdef DES_ALG_MEMORY_SANITIZED
  // MemorySanitizer reports vpternlog on any poisoned operand, branch or no branch. Its
  // instrumented build computes the same function as an OR of minterms of plain vector logic,
  // whose result it poisons exactly where an input that matters was poisoned.
  template <unsigned T> static Lanes ternary(Lanes a, Lanes b, Lanes c) {
    Lanes r = a & ~a;
    for (unsigned m = 0; m < 8; ++m) {
      if ((T >> m) & 1U) {
        r |= ((m & 4U) != 0 ? a : ~a) & ((m & 2U) != 0 ? b : ~b) & ((m & 1U) != 0 ? c : ~c);
      }
    }
    return r;
  }
#else
  template <unsigned T> static Lanes ternary(Lanes a, Lanes b, Lanes c) {
    if constexpr (sizeof(Lanes) == 64) {
      return Lanes(_mm512_ternarylogic_epi64(__m512i(a), __m512i(b), __m512i(c), T));
    } else if constexpr (sizeof(Lanes) == 32) {
      return Lanes(_mm256_ternarylogic_epi64(__m256i(a), __m256i(b), __m256i(c), T));
    } else {
      static_assert(sizeof(Lanes) == 16, "a 128-, 256- or 512-bit vector");
      return Lanes(_mm_ternarylogic_epi64(__m128i(a), __m128i(b), __m128i(c), T));
    }
  }
#endif
};

} // namespace bitslice
} // namespace
} // namespace des_alg
