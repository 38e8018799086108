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

static_assert(slots_match_planes(arm64_rounds::input_slots, arm64_rounds::output_slots),
              "the generated pass reads and folds the planes where the transform keeps them");

} // namespace bitslice
} // namespace
} // namespace des_alg
