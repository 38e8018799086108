// Where a round's 48 round-key masks lie: in the order the round reads them, so that NEON loads
// them four at a time (one LD1 of four registers) shortly before their first reader. Each S-box
// reads masks at two points, before its circuit (its inputs' key bits) and after it (what its fold
// takes: the planes' changes of key, where halves are kept keyed). What the masks' maker
// (round_key_masks_neon.cpp) writes and the transform reads, in one place.
#pragma once

#include "cipher/bitslice/generated/arm64_rounds.hpp"
#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/bitslice/keyed_halves.hpp"

namespace des_alg {
namespace key_groups {

inline constexpr unsigned masks = 48;
inline constexpr unsigned group_size = 4;
inline constexpr unsigned groups = masks / group_size;

// Whether mask e (S-box e / 6's) is read before its S-box's circuit (else after it, by the fold).
constexpr bool read_before(CircuitForm form, unsigned e) {
  return form != CircuitForm::sha3 || !keyed_halves::keyed_reading(e);
}

// The slot of mask e. The two-input and three-input forms read all six of an S-box's masks
// before its circuit, in order: slot e. (The form with SHA3's instructions reads its masks by
// pass, below.)
constexpr unsigned slot_of(CircuitForm form, unsigned e) {
  return form != CircuitForm::sha3 ? e : masks;
}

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

// How many groups a round has loaded once S-box n (1..8) has read its masks before its circuit
// (after = false) or after it (after = true): every group up to the last slot read by then.
constexpr unsigned groups_loaded(CircuitForm form, unsigned n, bool after) {
  unsigned loaded = 0;
  for (unsigned e = 0; e < masks; ++e) {
    const unsigned box = e / 6 + 1;
    const bool by_then = box < n || (box == n && (read_before(form, e) || after));
    if (by_then && slot_of(form, e) / group_size + 1 > loaded) {
      loaded = slot_of(form, e) / group_size + 1;
    }
  }
  return loaded;
}

// The slots are a permutation, and each point's masks lie in groups loaded by that point.
constexpr bool slots_hold(CircuitForm form) {
  bool taken[masks] = {};
  for (unsigned e = 0; e < masks; ++e) {
    const unsigned s = slot_of(form, e);
    if (s >= masks || taken[s]) {
      return false;
    }
    taken[s] = true;
    if (s / group_size >= groups_loaded(form, e / 6 + 1, !read_before(form, e))) {
      return false;
    }
  }
  return groups_loaded(form, 8, true) == groups;
}
static_assert(slots_hold(CircuitForm::gates) && slots_hold(CircuitForm::ternary),
              "every form's slots are a permutation its reading order loads in time");

} // namespace key_groups
} // namespace des_alg
