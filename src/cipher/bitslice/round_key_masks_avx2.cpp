// The round-key masks on AVX2, run only where the CPU has it: each round key's 48 bits tested out
// of its cooked pair in the call's decryption schedule, four at a time, each a 64-bit lane of
// all ones or zeros.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/bitslice/round_key_masks_avx2.hpp"
#include "cipher/common/key_schedule.hpp"

namespace des_alg {
namespace {

// Where round-key bit j (PC2's order) lies in a cooked pair read as even | odd << 32.
struct PairBits {
  alignas(32) std::uint64_t of[48];
};

constexpr PairBits make_pair_bits() {
  PairBits t{};
  for (unsigned j = 0; j < 48; ++j) {
    const SchedulePair p = cooked_bit(j);
    t.of[j] = std::uint64_t{p.even} | (std::uint64_t{p.odd} << 32);
  }
  return t;
}
constexpr PairBits pair_bits = make_pair_bits();

inline __m256i load4(const std::uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

void make_round_key_masks_avx2(const unsigned long* decryption_schedule, bool decrypt,
                               const std::uint64_t (&flips)[des_rounds][48], RoundKeyMasks& out) {
  const unsigned long* schedule = decryption_schedule;
  for (std::size_t r = 0; r < des_rounds; ++r) {
    // Round r of the run: pair r of the decryption schedule to decrypt, pair 15 - r to encrypt.
    const std::size_t source = pair_for_round(r, !decrypt); // public
    const std::uint64_t pair =
        std::uint64_t{schedule[2 * source]} | (std::uint64_t{schedule[2 * source + 1]} << 32);
    const __m256i bits_of_pair = _mm256_set1_epi64x(static_cast<long long>(pair));
#pragma GCC unroll 12
    for (std::size_t j = 0; j < 48; j += 4) {
      const __m256i wanted = load4(&pair_bits.of[j]);
      const __m256i set = _mm256_cmpeq_epi64(_mm256_and_si256(bits_of_pair, wanted), wanted);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&out.round_key[r][j]),
                          _mm256_xor_si256(set, load4(&flips[r][j])));
    }
  }
}

} // namespace des_alg
