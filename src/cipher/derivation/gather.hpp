// The key schedule as one fixed gather of key bits, with no load whose address depends on the
// key. Each bit of PC1's halves C and D is spread to a byte (all ones or zero), read from the
// key at a fixed place, and every schedule word is then gathered from those bytes at fixed
// indices and packed back to bits. The rotations, PC2 and the cooked layout are all in the
// indices, made here at compile time from the standard's tables; the gap bits gather nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {

// Where bit j (0..27, the first 0) of half h (0 C, 1 D) lies in the key: its byte, and its
// weight there, which the spreads test.
struct KeyBitPlace {
  std::uint8_t byte;
  std::uint8_t weight;
};

constexpr KeyBitPlace key_place_of(unsigned h, unsigned j) {
  const unsigned l = pc1_table[28 * h + j]; // key bit, 0 = the top bit of byte 0
  return {static_cast<std::uint8_t>(l / 8), static_cast<std::uint8_t>(0x80U >> (l % 8))};
}

// Where each bit of the encryption schedule comes from: for word 2r + e (e = 0 even, 1 odd) and
// bit b, the integer bit (0..27) of C (bits 31..16 of every word) or D (bits 15..0), or -1 for
// the gap bits, which gather nothing.
struct GatherSources {
  std::int8_t integer_bit[schedule_words][32];
};

constexpr GatherSources make_gather_sources() {
  GatherSources t{};
  for (auto& word : t.integer_bit) {
    for (std::int8_t& bit : word) {
      bit = -1;
    }
  }
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (unsigned j = 0; j < 48; ++j) {
      // Where round-key bit j lands in the cooked pair, and which bit of C or D it is.
      const SchedulePair p = cooked_bit(j);
      const std::uint32_t word_bits = p.even != 0 ? p.even : p.odd;
      unsigned at = 0;
      while ((word_bits >> at) != 1) {
        ++at;
      }
      const unsigned cd = pc2_table[j];
      const unsigned half_bit = (cd % 28 + rotation_table[r]) % 28; // before the rotation
      t.integer_bit[2 * r + (p.even != 0 ? 0 : 1)][at] = static_cast<std::int8_t>(27 - half_bit);
    }
  }
  return t;
}
inline constexpr GatherSources gather_sources = make_gather_sources();

// The halves feed the bits their words take: C the upper 16 bits, D the lower.
constexpr bool gather_halves_match_bits() {
  for (unsigned j = 0; j < 48; ++j) {
    const SchedulePair p = cooked_bit(j);
    const bool upper = ((p.even | p.odd) >> 16) != 0;
    if (upper != (pc2_table[j] < 28)) {
      return false;
    }
  }
  return true;
}
static_assert(gather_halves_match_bits(), "C feeds bits 31..16 of each word, D bits 15..0");

// The schedule of `key` for `direction` into `into`, gathered: on x86-64 with AVX-512 BITALG or
// AVX2 (chosen at run time), on arm64 with NEON.
#if defined(__x86_64__)
void derive_schedule_avx512(const unsigned char* key, short direction, unsigned long* into);
void derive_schedule_avx2(const unsigned char* key, short direction, unsigned long* into);
#elif defined(__aarch64__)
void derive_schedule_neon(const unsigned char* key, short direction, unsigned long* into);
// The same schedule packed (key_schedule.hpp), 16 words: what ECB runs of four blocks or more
// read on arm64.
void derive_packed_schedule_neon(const unsigned char* key, short direction, unsigned long* into);
#endif

} // namespace des_alg
