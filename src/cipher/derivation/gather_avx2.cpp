// The gathered key schedule on AVX2, run only where the CPU has it: the bits of PC1's halves
// spread to bytes straight from the key by a shuffle, an AND and a compare, then two shuffles,
// an OR and a byte mask per schedule word.
#include <immintrin.h>

#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/derivation/gather.hpp"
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

// PC1 is in the spread: byte t of `low` (lane 0: D's integer bit t, lane 1: C's) and of `high`
// (bit 16 + t) replicates the key byte that holds that bit and tests the bit's weight there.
struct Spread {
  alignas(32) std::uint8_t key_byte[2][32]; // [low, high]
  alignas(32) std::uint8_t weight[2][32];
};

constexpr Spread make_spread() {
  Spread t{};
  for (unsigned s = 0; s < 2; ++s) {
    for (unsigned i = 0; i < 32; ++i) {
      const unsigned half = i < 16 ? 1 : 0; // lane 0 holds D
      const unsigned b = 16 * s + i % 16;   // integer bit of the half
      if (b >= 28) {
        t.key_byte[s][i] = 0x80; // shuffles in zero, which no weight matches
        t.weight[s][i] = 1;
        continue;
      }
      const KeyBitPlace place = key_place_of(half, 27 - b); // integer bit b is half bit 27 - b
      t.key_byte[s][i] = place.byte;
      t.weight[s][i] = place.weight;
    }
  }
  return t;
}
constexpr Spread spread = make_spread();

// Bytes all ones where their bit of the key is set: `key` holds the key in every 8 bytes.
inline __m256i spread_bits(__m256i key, unsigned s) {
  const __m256i weight = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread.weight[s]));
  const __m256i bytes = _mm256_shuffle_epi8(
      key, _mm256_load_si256(reinterpret_cast<const __m256i*>(spread.key_byte[s])));
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, weight), weight);
}

template <bool reversed> inline void gather_words(__m256i low, __m256i high, unsigned long* into) {
  // Both directions gather the same words: left to itself, GCC makes all 32 before it branches
  // on the direction, and spills them. (MemorySanitizer takes an asm operand for a use of it.)
#ifndef DES_ALG_MEMORY_SANITIZED
  __asm__ __volatile__("" : "+x"(low), "+x"(high));
#endif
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
  std::uint64_t k = 0;
  std::memcpy(&k, key, sizeof k);
  const __m256i broadcast = _mm256_set1_epi64x(static_cast<long long>(k));
  const __m256i low = spread_bits(broadcast, 0);
  const __m256i high = spread_bits(broadcast, 1);
  if (direction == SCHEDULE_DECRYPT) {
    gather_words<true>(low, high, into);
  } else {
    gather_words<false>(low, high, into);
  }
}

} // namespace des_alg
