// What both byte-plane transforms take from the tables: the bytes of P(S(x)) that a round looks
// up, which planes each S-box reaches, and where a schedule pair keeps each S-box's key group.
#pragma once

#include <cstdint>

#include "cipher/tables/spbox.hpp"

namespace des_alg::byte_planes {

// Byte k (0 = bits 1..8 of the standard's 32-bit word) of P(S_j(x)), for S-box j (0-based) and
// input x with its first bit most significant: spbox's entry, which is rotated left by one.
constexpr std::uint8_t sp_byte(unsigned j, unsigned x, unsigned k) {
  return static_cast<std::uint8_t>(ror32(spbox[static_cast<int>(j) + 1][x], 1) >> (24 - 8 * k));
}

// Whether S-box j ever sets a bit of plane k.
constexpr bool reaches(unsigned j, unsigned k) {
  for (unsigned x = 0; x < 64; ++x) {
    if (sp_byte(j, x, k) != 0) {
      return true;
    }
  }
  return false;
}

// The byte of a schedule pair (16 bytes, even word first, little-endian) that holds S-box j's
// group: the even word's fields at bits 29..24, 21..16, 13..8 and 5..0 are S-boxes 1, 3, 5, 7,
// the odd word's 2, 4, 6, 8.
constexpr unsigned key_lane(unsigned j) { return (j % 2 == 0 ? 0 : 8) + 3 - j / 2; }

} // namespace des_alg::byte_planes
