// The gathered key schedule on AVX2, run only where the CPU has it: the halves spread to bytes
// by a shuffle and a compare, then two shuffles, an OR and a byte mask per schedule word.
#include <immintrin.h>

#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/permuted_choice_1.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

// Byte shuffles work in 16-byte lanes, so each word's 32 bytes (byte t for bit t: lane 0 from D,
// lane 1 from C) are gathered from two sources: `low` holds integer bits 0..15 of D in lane 0
// and of C in lane 1, `high` bits 16..27. An index of 0x80 gathers zero.
struct GatherIndex {
  alignas(32) std::uint8_t from_low[32];
  alignas(32) std::uint8_t from_high[32];
};
struct GatherIndices {
  GatherIndex word[schedule_words];
};

constexpr GatherIndices make_gather_indices() {
  GatherIndices t{};
  for (std::size_t w = 0; w < schedule_words; ++w) {
    for (std::size_t b = 0; b < 32; ++b) {
      const int bit = gather_sources.integer_bit[w][b];
      t.word[w].from_low[b] = bit >= 0 && bit < 16 ? static_cast<std::uint8_t>(bit) : 0x80;
      t.word[w].from_high[b] = bit >= 16 ? static_cast<std::uint8_t>(bit - 16) : 0x80;
    }
  }
  return t;
}
constexpr GatherIndices gather_indices = make_gather_indices();

// Byte t of a lane shows bit t % 8 of the byte it replicates: D's bytes 0, 1 (low) or 2, 3
// (high) in lane 0, C's (bytes 4, 5 or 6, 7 of the pair) in lane 1.
inline __m256i spread(__m256i pair, __m256i replicate) {
  const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(pair, replicate), bits), bits);
}

template <bool reversed> inline void gather_words(__m256i low, __m256i high, unsigned long* into) {
#pragma GCC unroll 32
  for (std::size_t w = 0; w < schedule_words; ++w) {
    const GatherIndex& g = gather_indices.word[w];
    const __m256i from_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.from_low));
    const __m256i from_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.from_high));
    const __m256i bytes =
        _mm256_or_si256(_mm256_shuffle_epi8(low, from_low), _mm256_shuffle_epi8(high, from_high));
    const auto word = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    into[2 * pair_for_round(w / 2, reversed) + w % 2] = word;
  }
}

} // namespace

void derive_schedule_avx2(const unsigned char* key, short direction, unsigned long* into) {
  const Halves28 h = permuted_choice_1(key);
  const __m256i pair = _mm256_set1_epi64x(static_cast<long long>((std::uint64_t{h.c} << 32) | h.d));
  const __m256i low =
      spread(pair, _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 4, 4, 4,
                                    4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5));
  const __m256i high =
      spread(pair, _mm256_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 6, 6, 6, 6, 6,
                                    6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7));
  if (direction == SCHEDULE_DECRYPT) {
    gather_words<true>(low, high, into);
  } else {
    gather_words<false>(low, high, into);
  }
}

} // namespace des_alg
