// AVX-512's ternary logic for the bitsliced transform: any three-input function, one
// instruction, at each lane width. Included only by the files built for AVX-512 (the 256- and
// 128-bit forms need AVX-512VL); internal linkage, like the engine.
#pragma once

#include <immintrin.h>

namespace des_alg {
namespace {
namespace bitslice {

template <typename Lanes> struct TernaryLogic {
  template <unsigned T> static Lanes ternary(Lanes a, Lanes b, Lanes c) {
    if constexpr (sizeof(Lanes) == 64) {
      return _mm512_ternarylogic_epi64(a, b, c, T);
    } else if constexpr (sizeof(Lanes) == 32) {
      return _mm256_ternarylogic_epi64(a, b, c, T);
    } else {
      static_assert(sizeof(Lanes) == 16, "a 128-, 256- or 512-bit vector");
      return _mm_ternarylogic_epi64(a, b, c, T);
    }
  }
};

} // namespace bitslice
} // namespace
} // namespace des_alg
