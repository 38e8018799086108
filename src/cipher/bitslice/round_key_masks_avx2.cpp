// The round-key masks on AVX2, run only where the CPU has it: each round key's 48 bits tested out
// of its cooked pair in the call's decryption schedule, eight at a time, each a 32-bit lane of
// all ones or zeros.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/common/key_schedule.hpp"

namespace des_alg {
namespace {

// Where round-key bit j (PC2's order) lies in a cooked pair: which of its words (0 the even one),
// and the bit within that word.
struct PairBits {
  alignas(32) std::uint32_t word[48];
  alignas(32) std::uint32_t bit[48];
};

constexpr PairBits make_pair_bits() {
  PairBits t{};
  for (unsigned j = 0; j < 48; ++j) {
    const SchedulePair p = cooked_bit(j);
    t.word[j] = p.even != 0 ? 0 : 1;
    t.bit[j] = p.even | p.odd;
  }
  return t;
}
constexpr PairBits pair_bits = make_pair_bits();

constexpr bool one_bit_in_one_word() {
  for (unsigned j = 0; j < 48; ++j) {
    const SchedulePair p = cooked_bit(j);
    const std::uint32_t b = p.even | p.odd;
    if ((p.even != 0) == (p.odd != 0) || (b & (b - 1)) != 0) {
      return false;
    }
  }
  return true;
}
static_assert(one_bit_in_one_word(), "each round-key bit is one bit of one word of its pair");

inline __m256i load8(const std::uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

void make_round_key_masks_avx2(const unsigned long* decryption_schedule, bool decrypt,
                               const KeyWord (&flips)[des_rounds][48], RoundKeyMasks& out) {
  const unsigned long* schedule = decryption_schedule;
  for (std::size_t r = 0; r < des_rounds; ++r) {
    // Round r of the run: pair r of the decryption schedule to decrypt, pair 15 - r to encrypt.
    const std::size_t source = pair_for_round(r, !decrypt); // public
    const __m256i words =
        _mm256_setr_epi32(static_cast<int>(schedule[2 * source]),
                          static_cast<int>(schedule[2 * source + 1]), 0, 0, 0, 0, 0, 0);
#pragma GCC unroll 6
    for (std::size_t j = 0; j < 48; j += 8) {
      const __m256i word = _mm256_permutevar8x32_epi32(words, load8(&pair_bits.word[j]));
      const __m256i wanted = load8(&pair_bits.bit[j]);
      const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(word, wanted), wanted);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(&out.round_key[r][j]),
          _mm256_xor_si256(set, _mm256_load_si256(reinterpret_cast<const __m256i*>(&flips[r][j]))));
    }
  }
}

} // namespace des_alg
