// Permuted Choice 1 by transposition: the key read as an 8 x 8 bit matrix (byte r is row r, its
// most significant bit column 0), column by column from the last row up. C is columns 0, 1, 2
// and the lower rows of column 3; D is columns 6, 5, 4 and the upper rows of column 3.
// Transposing the matrix turns those columns into bytes, so PC1 costs three exchanges of bit
// groups and a few shifts, with no branch and no lookup. A compile-time check proves it equals
// pc1_table for every key bit.
//
// C and D each hold their bit j (j = 0..27, bit 0 first) at bit 27-j, so rotating the half left
// rotates the integer left.
#pragma once

#include <cstdint>
#include <cstring>

#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {

struct Halves28 {
  std::uint32_t c;
  std::uint32_t d;
};

// The 8 key bytes as a little-endian word: row 7 of the matrix in the most significant byte.
constexpr std::uint64_t rows_last_first(const unsigned char* key) {
  if (__builtin_is_constant_evaluated()) {
    std::uint64_t x = 0;
    for (int r = 7; r >= 0; --r) {
      x = (x << 8) | key[r];
    }
    return x;
  }
  std::uint64_t x = 0;
  std::memcpy(&x, key, sizeof x); // one load instead of eight
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

// The key matrix with its rows in reverse order, transposed: byte 7-c of the result is column
// c, row 7 in its top bit.
constexpr std::uint64_t transposed_columns(const unsigned char* key) {
  std::uint64_t x = rows_last_first(key);
  // Transpose the 8 x 8 matrix in three steps: 1 x 1, 2 x 2 and 4 x 4 blocks.
  std::uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000cccc0000ccccULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ULL;
  x ^= t ^ (t << 28);
  return x;
}

constexpr std::uint32_t column(std::uint64_t columns, unsigned c) {
  return static_cast<std::uint32_t>(columns >> (56 - 8 * c)) & 0xffU;
}

constexpr Halves28 permuted_choice_1(const unsigned char* key) {
  const std::uint64_t cols = transposed_columns(key);
  const auto c = static_cast<std::uint32_t>(cols >> 36); // columns 0, 1, 2, top of 3
  const std::uint32_t d = (column(cols, 6) << 20) | (column(cols, 5) << 12) |
                          (column(cols, 4) << 4) | (column(cols, 3) & 0x0fU);
  return {c, d};
}

constexpr bool pc1_matches_table() {
  for (unsigned j = 0; j < 56; ++j) {
    unsigned char key[8] = {};
    const unsigned l = pc1_table[j];
    key[l / 8] = static_cast<unsigned char>(0x80U >> (l % 8));
    const Halves28 h = permuted_choice_1(key);
    const std::uint32_t want = 1U << (27 - j % 28);
    if ((j < 28 ? h.c : h.d) != want || (j < 28 ? h.d : h.c) != 0) {
      return false;
    }
  }
  return true;
}
static_assert(pc1_matches_table(), "PC1 by transposition must agree with pc1_table");

} // namespace
} // namespace des_alg
