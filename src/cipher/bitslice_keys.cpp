// Key handling for runs on the bitsliced transform, in baseline code and free of secret-dependent
// branches and addresses: every key bit is read at a fixed place, and what it contributes is
// selected by a mask made from it, never by indexing with it.
#include "bitslice_keys.hpp"

#include <cstring>

#include "des_tables.hpp"
#include "key_schedule.hpp"
#include "sbox_circuits.hpp"

namespace des_alg {
namespace {

constexpr std::size_t rounds = 16;
constexpr std::size_t round_key_bits = 48;

// What each key bit, set alone, puts into the decryption schedule: the schedule of any key is
// the OR of the images of its set bits, since derivation only moves bits.
struct KeyBitImages {
  alignas(16) std::uint32_t word[64][schedule_words];
};

constexpr KeyBitImages make_key_bit_images() {
  KeyBitImages t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (unsigned j = 0; j < round_key_bits; ++j) {
      const std::uint32_t a = j < 24 ? 0x800000U >> j : 0;
      const std::uint32_t b = j < 24 ? 0 : 0x800000U >> (j - 24);
      const CookedPair p = cook_subkeys(a, b);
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

// The S-box circuits return some outputs complemented, and the planes those fold into are left
// so: after an odd number of updates a plane holds its complement, which with the halves updated
// in turn is the case in the rounds run second and third of every four. A round there takes
// those planes' key bits complemented, which is all the correction there is to make: the
// output, after eight updates of each half, is exact.
struct KeyFlips {
  bool flip[rounds][round_key_bits];
};

constexpr KeyFlips make_key_flips() {
  KeyFlips t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (std::size_t e = 0; e < round_key_bits; ++e) {
      const unsigned plane = e_table[e];     // the bit of R that E takes here
      const unsigned output = p_table[plane]; // the S-box output P moves to that bit
      const bool complemented =
          ((circuits::complemented_outputs[output / 4] >> (3 - output % 4)) & 1U) != 0;
      t.flip[r][e] = complemented && (r % 4 == 1 || r % 4 == 2);
    }
  }
  return t;
}
constexpr KeyFlips key_flips = make_key_flips();

constexpr std::uint64_t bit_mask(const unsigned char* key, unsigned b) {
  return 0 - static_cast<std::uint64_t>((key[b / 8] >> (7 - b % 8)) & 1U);
}

} // namespace

void make_round_key_masks(const unsigned char* key, bool decrypt, RoundKeyMasks& out) {
  std::uint64_t bit[64];
  for (unsigned b = 0; b < 64; ++b) {
    bit[b] = bit_mask(key, b);
  }
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::uint8_t(&sources)[48] = round_key_sources.key_bit[decrypt ? rounds - 1 - r : r];
    for (std::size_t j = 0; j < round_key_bits; ++j) {
      // public indices; the flip is a constant of the position
      out.round_key[r][j] = bit[sources[j]] ^ (0 - std::uint64_t{key_flips.flip[r][j]});
    }
  }
}

void constant_time_decryption_schedule(const unsigned char* key, unsigned long* into) {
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
