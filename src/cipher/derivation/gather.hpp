// The key schedule as one fixed gather of key bits, with no load whose address depends on the
// key. PC1 (by transposition) leaves C and D as 28-bit integers; each bit of them is spread to a
// byte (all ones or zero), and every schedule word is then gathered from those bytes at fixed
// indices and packed back to bits. The rotations, PC2 and the cooked layout are all in the
// indices, made here at compile time from the standard's tables; the gap bits gather nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {

// The bytes a schedule word is gathered from: 32 bytes, byte t for bit t of the word. Bits
// 31..16 of every word come from C and bits 15..0 from D. Two sources of 32 bytes each, in
// 16-byte lanes as byte shuffles work: `low` holds D's integer bits 0..15 in lane 0 and C's in
// lane 1, `high` bits 16..27 of each. An index of 0x80 gathers zero.
struct GatherIndex {
  alignas(32) std::uint8_t from_low[32];
  alignas(32) std::uint8_t from_high[32];
};

// Word 2r + e (e = 0 even, 1 odd) of the encryption schedule.
struct GatherIndices {
  GatherIndex word[schedule_words];
};

constexpr GatherIndices make_gather_indices() {
  GatherIndices t{};
  for (GatherIndex& g : t.word) {
    for (std::size_t b = 0; b < 32; ++b) {
      g.from_low[b] = 0x80;
      g.from_high[b] = 0x80;
    }
  }
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (unsigned j = 0; j < 48; ++j) {
      // Where round-key bit j lands in the cooked pair, and which bit of C or D it is.
      const SchedulePair p =
          j < 24 ? cook_subkeys(0x800000U >> j, 0) : cook_subkeys(0, 0x800000U >> (j - 24));
      const std::uint32_t word_bits = p.even != 0 ? p.even : p.odd;
      unsigned at = 0;
      while ((word_bits >> at) != 1) {
        ++at;
      }
      const unsigned cd = pc2_table[j];
      const unsigned half_bit = (cd % 28 + rotation_table[r]) % 28; // before the rotation
      const unsigned integer_bit = 27 - half_bit;
      GatherIndex& g = t.word[2 * r + (p.even != 0 ? 0 : 1)];
      // The lane is the half's (C: bits 31..16, lane 1; D: bits 15..0, lane 0); the index is
      // the byte within the 16-byte lane.
      (integer_bit < 16 ? g.from_low : g.from_high)[at] =
          static_cast<std::uint8_t>(integer_bit % 16);
    }
  }
  return t;
}

// The halves feed the lanes their words take: C the upper 16 bits, D the lower.
constexpr bool gather_lanes_match_halves() {
  for (unsigned j = 0; j < 48; ++j) {
    const SchedulePair p =
        j < 24 ? cook_subkeys(0x800000U >> j, 0) : cook_subkeys(0, 0x800000U >> (j - 24));
    const bool upper = ((p.even | p.odd) >> 16) != 0;
    if (upper != (pc2_table[j] < 28)) {
      return false;
    }
  }
  return true;
}
static_assert(gather_lanes_match_halves(), "C feeds bits 31..16 of each word, D bits 15..0");

inline constexpr GatherIndices gather_indices = make_gather_indices();

#if defined(__x86_64__)
// With AVX2 (chosen at run time): the schedule of `key` for `direction` into `into`.
void derive_schedule_avx2(const unsigned char* key, short direction, unsigned long* into);
#endif

} // namespace des_alg
