// x86-64's generated rounds (generated/x86_rounds.hpp): each a round's eight S-boxes as one asm
// block, overlapped and register-allocated by the generator, which the compilers' one S-box at a
// time leaves to the core's window. The planes they read and fold into are the transform's, and
// their round-key masks the two-input form's, as checked here.
#pragma once

#include "cipher/bitslice/generated/x86_rounds.hpp"
#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/planes.hpp"

namespace des_alg {
namespace {
namespace bitslice {

constexpr bool generated_rounds_match_planes() {
  for (unsigned e = 0; e < 48; ++e) {
    if (x86_rounds::input_slots[e] != slot_of(e_table[e]) ||
        key_groups::slot_of(CircuitForm::gates, e) != e) {
      return false;
    }
  }
  for (unsigned o = 0; o < 32; ++o) {
    if (x86_rounds::output_slots[o] != output_slots.of[o]) {
      return false;
    }
  }
  return true;
}
static_assert(generated_rounds_match_planes(),
              "the generated rounds read and fold the planes where the transform keeps them");

} // namespace bitslice
} // namespace
} // namespace des_alg
