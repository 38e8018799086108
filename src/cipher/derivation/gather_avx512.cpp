// The gathered key schedule with AVX-512 BITALG, run only where the CPU has it: one bit shuffle
// gathers a round's 64 schedule bits straight from the key (PC1, the rotations, PC2 and the
// cooked layout all in its byte indices), under a constant mask that keeps the gap bits zero.
#include <immintrin.h>

#include <cstring>

#include "cipher/derivation/gather.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

// Byte j of round r's indices selects, for bit j of the round's pair (0..31 the even word,
// 32..63 the odd), a bit of the key read as a little-endian 64-bit word.
struct BitShuffleIndices {
  alignas(64) std::uint8_t round[des_rounds][64];
};

constexpr BitShuffleIndices make_bit_shuffle_indices() {
  BitShuffleIndices t{};
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (std::size_t j = 0; j < 64; ++j) {
      const int bit = gather_sources.integer_bit[2 * r + j / 32][j % 32];
      if (bit < 0) {
        continue; // a gap bit, masked off
      }
      // Integer bit b of C (word bits 31..16) or D (15..0) is half bit 27 - b, PC1's entry
      // 27 - b of its half; key bit l is bit 7 - l % 8 of byte l / 8.
      const unsigned half = j % 32 >= 16 ? 0 : 1;
      const unsigned l = pc1_table[28 * half + 27 - static_cast<unsigned>(bit)];
      t.round[r][j] = static_cast<std::uint8_t>(8 * (l / 8) + 7 - l % 8);
    }
  }
  return t;
}
constexpr BitShuffleIndices bit_shuffle_indices = make_bit_shuffle_indices();

// The bits that carry round-key groups in each word of a pair.
constexpr __mmask64 group_bits = 0x3f3f3f3f3f3f3f3fULL;

template <bool reversed> inline void gather_rounds(__m512i key, unsigned long* into) {
#pragma GCC unroll 16
  for (std::size_t r = 0; r < des_rounds; ++r) {
    const __m512i indices =
        _mm512_load_si512(reinterpret_cast<const void*>(bit_shuffle_indices.round[r]));
    std::uint64_t pair = _mm512_mask_bitshuffle_epi64_mask(group_bits, key, indices);
    // In a general register: left free, GCC moves each half into a vector register to store
    // pairs of words together, in a realigned frame with six saved registers.
    __asm__("" : "+r"(pair));
    unsigned long* to = into + 2 * pair_for_round(r, reversed);
    to[0] = static_cast<std::uint32_t>(pair);
    to[1] = pair >> 32;
  }
}

} // namespace

void derive_schedule_avx512(const unsigned char* key, short direction, unsigned long* into) {
  std::uint64_t k = 0;
  std::memcpy(&k, key, sizeof k);
  const __m512i broadcast = _mm512_set1_epi64(static_cast<long long>(k));
  if (direction == SCHEDULE_DECRYPT) {
    gather_rounds<true>(broadcast, into);
  } else {
    gather_rounds<false>(broadcast, into);
  }
}

} // namespace des_alg
