// Key derivation with C and D held as 28-bit integers and rotated as integers. Permuted Choice 1
// and Permuted Choice 2 are done by small chunk tables generated at compile time from pc1_table
// and pc2_table; the PC2 tables already hold their output cooked into the schedule layout, so
// each round key costs one rotation and ten lookups per half, with no branch on any key bit.
//
// Bit conventions: the key is read as a big-endian 64-bit word, so key bit l (0 = most
// significant bit of byte 0) is word bit 63-l. In C||D (56 bits), register bit j is word bit
// 55-j; the C and D halves each hold their bit j at bit 27-j.
#include "key_derivation.hpp"

#include <cstdint>

#include "chunk_tables.hpp"
#include "des_alg.h"
#include "des_tables.hpp"
#include "key_register.hpp"
#include "key_schedule.hpp"
#include "wipe.hpp"

namespace des_alg {
namespace {

constexpr std::uint64_t key_word(const unsigned char* key) {
  std::uint64_t w = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    w = (w << 8) | key[i];
  }
  return w;
}

// PC1: every key byte in two chunks, its top four bits and the three below them. The parity bit
// (bit 0 of each byte) is in no chunk, so it is never looked at.
constexpr Chunk pc1_chunks[16] = {
    {60, 4}, {57, 3}, {52, 4}, {49, 3}, {44, 4}, {41, 3}, {36, 4}, {33, 3},
    {28, 4}, {25, 3}, {20, 4}, {17, 3}, {12, 4}, {9, 3},  {4, 4},  {1, 3},
};

constexpr std::uint64_t pc1_image(unsigned word_bit) {
  const unsigned key_bit = 63 - word_bit;
  for (unsigned j = 0; j < 56; ++j) {
    if (pc1_table[j] == key_bit) {
      return std::uint64_t{1} << (55 - j);
    }
  }
  return 0;
}

constexpr auto pc1_lookup =
    make_chunk_tables<std::uint64_t, 16, chunk_entries(pc1_chunks)>(pc1_chunks, pc1_image);

// PC2 reads C and D separately: C gives round-key bits 1..24 (groups 1-4), D bits 25..48
// (groups 5-8). A lookup word packs the half's share of both schedule elements: C's share lies
// in bits 31..16 of each element and D's in bits 15..0, so a C word keeps the even element's
// share in its high 16 bits and the odd element's in its low 16, and a D word likewise.
constexpr Chunk pc2_chunks[5] = {{22, 6}, {16, 6}, {10, 6}, {5, 5}, {0, 5}};

template <unsigned Half> // 0 for C, 1 for D
constexpr std::uint32_t pc2_image(unsigned half_bit) {
  const unsigned register_bit = 28 * Half + (27 - half_bit);
  for (unsigned j = 0; j < 24; ++j) {
    if (pc2_table[24 * Half + j] == register_bit) {
      const std::uint32_t raw = 0x800000U >> j;
      if (Half == 0) {
        const CookedPair p = cook_subkeys(raw, 0);
        return (p.even & 0xffff0000U) | (p.odd >> 16);
      }
      const CookedPair p = cook_subkeys(0, raw);
      return (p.even << 16) | (p.odd & 0xffffU);
    }
  }
  return 0;
}

constexpr auto pc2_c_lookup =
    make_chunk_tables<std::uint32_t, 5, chunk_entries(pc2_chunks)>(pc2_chunks, pc2_image<0>);
constexpr auto pc2_d_lookup =
    make_chunk_tables<std::uint32_t, 5, chunk_entries(pc2_chunks)>(pc2_chunks, pc2_image<1>);

static_assert(sizeof(pc1_lookup.entry) + sizeof(pc2_c_lookup.entry) + sizeof(pc2_d_lookup.entry) <=
                  4096,
              "key-schedule tables must stay small enough to be cheap when cold");

constexpr std::uint32_t half_mask = 0x0fffffffU;

} // namespace

void derive_schedule(const unsigned char* key, short direction, unsigned long* into) {
  const std::uint64_t cd = pc1_lookup(key_word(key));
  // Each half next to a copy of itself: a window of 28 bits taken s bits in from the left is
  // the half rotated left by s.
  const std::uint64_t c = cd >> 28;
  const std::uint64_t d = cd & half_mask;
  const std::uint64_t cc = (c << 28) | c;
  const std::uint64_t dd = (d << 28) | d;
  for (std::size_t i = 0; i < schedule_rounds; ++i) {
    const unsigned s = rotation_table[i];
    const std::uint32_t pc = pc2_c_lookup(cc >> (28 - s));
    const std::uint32_t pd = pc2_d_lookup(dd >> (28 - s));
    const std::size_t pair = direction == SCHEDULE_DECRYPT ? schedule_rounds - 1 - i : i;
    into[2 * pair] = (pc & 0xffff0000U) | (pd >> 16);
    into[2 * pair + 1] = ((pc << 16) & 0xffff0000U) | (pd & 0xffffU);
  }
}

} // namespace des_alg

void deskey(unsigned char* key, short direction) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, direction, schedule);
  des_alg::publish_schedule(schedule);
  des_alg::wipe(schedule, sizeof schedule);
}
