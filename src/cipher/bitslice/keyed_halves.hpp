// Keyed halves, for the circuits with SHA3's instructions: each half's planes are kept XORed with
// the key bits of the round that reads them next, so a round reads four of each S-box's six
// inputs as they are, and one EOR3 folds an output into its plane together with the change of
// key that plane needs for its next reading. A round then takes 16 key XORs in place of 48, and
// the same number of masks. What each mask of a round is, for the masks' maker
// (round_key_masks_neon.cpp); the generated pass (arm64_rounds.hpp) reads them so.
#pragma once

#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace keyed_halves {

// E position e = 6(n - 1) + k: S-box n's inputs k = 0..3 read their plane as it is kept (a bit's
// keyed reading); inputs 4 and 5 read the two planes that S-box n + 1 takes as inputs 0 and 1.
constexpr bool keyed_reading(unsigned e) { return e % 6 < 4; }

// The E position of a bit of R's keyed reading: the key bit its plane is kept XORed with.
constexpr unsigned keyed_position(unsigned bit) {
  for (unsigned e = 0; e < 48; ++e) {
    if (keyed_reading(e) && e_table[e] == bit) {
      return e;
    }
  }
  return 48;
}

constexpr bool one_keyed_reading_each() {
  for (unsigned bit = 0; bit < 32; ++bit) {
    unsigned readings = 0;
    for (unsigned e = 0; e < 48; ++e) {
      readings += keyed_reading(e) && e_table[e] == bit ? 1 : 0;
    }
    if (readings != 1) {
      return false;
    }
  }
  return true;
}
static_assert(one_keyed_reading_each(), "every plane is kept with exactly one key bit");

// The bit of f (and of the half it folds into) that S-box output o = 4(n - 1) + k lands on.
constexpr unsigned output_bit(unsigned o) {
  for (unsigned j = 0; j < 32; ++j) {
    if (p_table[j] == o) {
      return j;
    }
  }
  return 32;
}

// Mask e = 6(n - 1) + k of a round: for k < 4 what is folded in with S-box n's output y_k, the
// plane's key bit of the round before (the one it is kept with; none before the first round)
// XOR that of the round after (none after the last); for k = 4, 5 input k's key bit XOR the one
// its plane is kept with. R0's planes are keyed on the way in with the first round's bits, and
// L16's unkeyed on the way out with the last round's.

} // namespace keyed_halves
} // namespace des_alg
