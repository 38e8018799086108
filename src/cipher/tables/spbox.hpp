// S-boxes merged with the permutation P, generated at compile time from the standard's tables.
// Each entry is also rotated left by one bit, to match halves that the block transform keeps
// rotated by one throughout its rounds.
#pragma once

#include <cstdint>

#include "cipher/tables/des_tables.hpp"

namespace des_alg {

constexpr std::uint32_t rol32(std::uint32_t x, unsigned s) { return (x << s) | (x >> (32U - s)); }
constexpr std::uint32_t ror32(std::uint32_t x, unsigned s) { return (x >> s) | (x << (32U - s)); }

// The eight tables are numbered 1..8 after their S-boxes; operator[] takes that number.
struct SpBoxes {
  std::uint32_t box[8][64];
  constexpr const std::uint32_t (&operator[](int k) const)[64] { return box[k - 1]; }
};

constexpr SpBoxes make_spbox() {
  SpBoxes t{};
  for (int k = 1; k <= 8; ++k) {
    for (unsigned v = 0; v < 64; ++v) {
      const unsigned row = ((v >> 4) & 2U) | (v & 1U);
      const unsigned col = (v >> 1) & 15U;
      // S-box k fills standard bits 4k-3..4k of the word (bit 1 is the most significant).
      const std::uint32_t word = std::uint32_t{s_boxes[k - 1][row][col]} << (28 - 4 * (k - 1));
      std::uint32_t permuted = 0;
      for (unsigned j = 0; j < 32; ++j) {
        permuted |= ((word >> (31U - p_table[j])) & 1U) << (31U - j);
      }
      t.box[k - 1][v] = rol32(permuted, 1);
    }
  }
  return t;
}

inline constexpr SpBoxes spbox = make_spbox();

static_assert(spbox[1][0] == 0x01010400U && spbox[1][1] == 0 && spbox[1][2] == 0x00010000U,
              "spbox must follow the S-box and P rule");

} // namespace des_alg
