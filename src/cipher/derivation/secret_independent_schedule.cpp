// The decryption schedule with no branch and no memory address that depends on the key: a
// gather where the path is one, else the OR of the images of the key's set bits, each selected
// by a mask made from its bit (derivation only moves bits).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/common/key_schedule.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/tables/des_tables.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

constexpr std::size_t rounds = des_rounds;
constexpr std::size_t round_key_bits = 48;

// The key bit (0 = most significant bit of byte 0) that PC1, the rotations and PC2 move to bit
// j of round key r+1.
struct RoundKeySources {
  std::uint8_t key_bit[16][48];
};

constexpr RoundKeySources make_round_key_sources() {
  RoundKeySources t{};
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t j = 0; j < 48; ++j) {
      const unsigned cd = pc2_table[j]; // bit of the rotated C||D register
      const unsigned half = cd / 28;
      t.key_bit[r][j] = pc1_table[28 * half + (cd % 28 + rotation_table[r]) % 28];
    }
  }
  return t;
}
constexpr RoundKeySources round_key_sources = make_round_key_sources();

// What each key bit, set alone, puts into the decryption schedule: the schedule of any key is
// the OR of the images of its set bits, since derivation only moves bits.
struct KeyBitImages {
  alignas(16) std::uint32_t word[64][schedule_words];
};

constexpr KeyBitImages make_key_bit_images() {
  KeyBitImages t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (unsigned j = 0; j < round_key_bits; ++j) {
      const SchedulePair p = cooked_bit(j);
      const std::size_t pair = pair_for_round(r, true);
      t.word[round_key_sources.key_bit[r][j]][2 * pair] |= p.even;
      t.word[round_key_sources.key_bit[r][j]][2 * pair + 1] |= p.odd;
    }
  }
  return t;
}
constexpr KeyBitImages key_bit_images = make_key_bit_images();

constexpr bool parity_bits_have_no_image() {
  for (unsigned b = 7; b < 64; b += 8) {
    for (std::uint32_t w : key_bit_images.word[b]) {
      if (w != 0) {
        return false;
      }
    }
  }
  return true;
}
static_assert(parity_bits_have_no_image(), "PC1 never selects a parity bit");

constexpr std::uint64_t bit_mask(const unsigned char* key, unsigned b) {
  return 0 - static_cast<std::uint64_t>((key[b / 8] >> (7 - b % 8)) & 1U);
}

} // namespace

void secret_independent_decryption_schedule(DerivationPath path, const unsigned char* key,
                                            unsigned long* into) {
  if (path != DerivationPath::tables) { // a gather: no key-indexed load either
    derivation_of(path)(key, SCHEDULE_DECRYPT, into);
    return;
  }
  using Words = std::uint32_t __attribute__((vector_size(16)));
  constexpr std::size_t vectors = schedule_words / 4;
  Words acc[vectors] = {};
  for (unsigned b = 0; b < 64; ++b) {
    if (b % 8 == 7) {
      continue; // a parity bit, at a fixed place: no image
    }
    const auto m = static_cast<std::uint32_t>(bit_mask(key, b));
    for (std::size_t v = 0; v < vectors; ++v) {
      Words image;
      std::memcpy(&image, &key_bit_images.word[b][4 * v], sizeof image);
      acc[v] |= image & m;
    }
  }
  for (std::size_t w = 0; w < schedule_words; ++w) {
    into[w] = acc[w / 4][w % 4];
  }
}

} // namespace des_alg
