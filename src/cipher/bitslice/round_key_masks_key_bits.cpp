// The round-key masks from the key's bits, in baseline code on x86-64 (CPUs without AVX2): every
// key bit is read at a fixed place and spread to a mask, and a round's masks are those of the
// bits PC2 and the rotations move there, at public offsets. No branch or address depends on the
// key.
#include <cstddef>
#include <cstdint>

#include "cipher/bitslice/key_flips.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {

constexpr std::uint64_t bit_mask(const unsigned char* key, unsigned b) {
  return 0 - static_cast<std::uint64_t>((key[b / 8] >> (7 - b % 8)) & 1U);
}

} // namespace

void make_round_key_masks_from_key_bits(const unsigned char* key, bool decrypt,
                                        RoundKeyMasks& out) {
  // The 56 bits PC1 selects, C then D, as masks, each register twice over so that a round's
  // rotation is an offset.
  KeyWord cd[2][56];
  for (unsigned h = 0; h < 2; ++h) {
    for (unsigned i = 0; i < 28; ++i) {
      cd[h][i] = cd[h][i + 28] = static_cast<KeyWord>(bit_mask(key, pc1_table[28 * h + i]));
    }
  }
  for (std::size_t r = 0; r < des_rounds; ++r) {
    const std::size_t source = decrypt ? des_rounds - 1 - r : r; // public
    const KeyWord* c = &cd[0][rotation_table[source]];
    const KeyWord* d = &cd[1][rotation_table[source]];
    const KeyWord(&flips)[round_key_bits] = flip_masks.of[r];
#pragma GCC unroll 48
    for (std::size_t j = 0; j < round_key_bits; ++j) {
      const unsigned at = pc2_table[j] % 28;
      out.round_key[r][j] = (pc2_table[j] < 28 ? c[at] : d[at]) ^ flips[j];
    }
  }
}

} // namespace des_alg
