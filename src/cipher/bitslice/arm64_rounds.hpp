// arm64's generated pass for the SHA3 form (generated/arm64_rounds.hpp): two rounds over keyed
// halves as one asm block, scheduled and register-allocated by the generator for a core that runs
// EOR3 and BCAX on one of its two vector pipes, which clang's and GCC's own schedules of the
// circuits leave unbalanced. The planes it reads and folds into are the transform's, as checked
// here; where its masks lie is key_groups.hpp's, for the masks' maker.
#pragma once

#include "cipher/bitslice/generated/arm64_rounds.hpp"
#include "cipher/bitslice/planes.hpp"

namespace des_alg {
namespace {
namespace bitslice {

constexpr bool generated_pass_matches_planes() {
  for (unsigned e = 0; e < 48; ++e) {
    if (arm64_rounds::input_slots[e] != slot_of(e_table[e])) {
      return false;
    }
  }
  for (unsigned o = 0; o < 32; ++o) {
    if (arm64_rounds::output_slots[o] != output_slots.of[o]) {
      return false;
    }
  }
  return true;
}
static_assert(generated_pass_matches_planes(),
              "the generated pass reads and folds the planes where the transform keeps them");

} // namespace bitslice
} // namespace
} // namespace des_alg
