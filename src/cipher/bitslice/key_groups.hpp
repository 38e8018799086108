// Where a round's 48 round-key masks lie: in the order the round reads them, so that NEON loads
// them four at a time (one LD1 of four registers) shortly before their first reader. What the
// masks' maker (round_key_masks_neon.cpp) writes and the transform reads, in one place.
#pragma once

#include "cipher/bitslice/generated/arm64_rounds.hpp"

namespace des_alg {
namespace key_groups {

inline constexpr unsigned masks = 48;
inline constexpr unsigned group_size = 4;
inline constexpr unsigned groups = masks / group_size;

// The form with SHA3's instructions runs generated passes of two rounds (arm64_rounds.hpp),
// whose masks lie in the order the pass reads them: mask e of the pass's round p (0 the first)
// is mask pass_position(p, e) from the pass's first, the 96 over both rounds' rows.
constexpr unsigned pass_position(unsigned round, unsigned e) {
  return arm64_rounds::mask_positions[round][e];
}

constexpr bool pass_positions_hold() {
  bool taken[2 * masks] = {};
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned e = 0; e < masks; ++e) {
      const unsigned at = pass_position(p, e);
      if (at >= 2 * masks || taken[at]) {
        return false;
      }
      taken[at] = true;
    }
  }
  return true;
}
static_assert(pass_positions_hold(), "a pass's 96 masks lie in 96 places");

// The two-input and three-input forms read an S-box's six masks before its circuit, in E's
// order: mask e lies at e. How many groups a round has loaded once S-box n (1..8) has read its
// masks:
constexpr unsigned groups_loaded(unsigned n) { return (6 * n + group_size - 1) / group_size; }

constexpr bool groups_in_time() {
  for (unsigned e = 0; e < masks; ++e) {
    if (e / group_size >= groups_loaded(e / 6 + 1)) {
      return false;
    }
  }
  return groups_loaded(8) == groups;
}
static_assert(groups_in_time(), "each S-box's masks lie in groups loaded by its circuit");

} // namespace key_groups
} // namespace des_alg
