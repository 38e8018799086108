// Which round-key bits the engine's masks carry complemented, per circuit form: what every
// path of the masks' maker (round_key_masks_*.cpp) applies, written once.
#pragma once

#include <cstddef>

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
inline constexpr std::size_t round_key_bits = 48;

// The S-box circuits return some outputs complemented, and the planes those fold into are left
// so: after an odd number of updates a plane holds its complement, which with the halves updated
// in turn is the case in the des_rounds run second and third of every four. A round there takes
// those planes' key bits complemented, which is all the correction there is to make: the
// output, after eight updates of each half, is exact.
// Which outputs come complemented depends on the circuit form the variants run: one table of
// flips per table of complemented outputs, [0] for the two- and three-input forms, [1] for the
// form with SHA3's instructions.
inline constexpr std::size_t flip_tables = 2;
constexpr std::size_t flips_of(CircuitForm form) { return form == CircuitForm::sha3 ? 1 : 0; }
static_assert(&complemented_outputs_of(CircuitForm::gates) ==
                  &complemented_outputs_of(CircuitForm::ternary),
              "the two- and three-input forms share their complemented outputs");

struct KeyFlips {
  bool flip[des_rounds][round_key_bits];
};

constexpr KeyFlips make_key_flips(CircuitForm form) {
  const unsigned char(&complemented)[8] = complemented_outputs_of(form);
  KeyFlips t{};
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (std::size_t e = 0; e < round_key_bits; ++e) {
      const unsigned plane = e_table[e];      // the bit of R that E takes here
      const unsigned output = p_table[plane]; // the S-box output P moves to that bit
      const bool turned = ((complemented[output / 4] >> (3 - output % 4)) & 1U) != 0;
      t.flip[r][e] = turned && (r % 4 == 1 || r % 4 == 2);
    }
  }
  return t;
}
inline constexpr KeyFlips key_flips[flip_tables] = {make_key_flips(CircuitForm::gates),
                                                    make_key_flips(CircuitForm::sha3)};

#if defined(__x86_64__)
// Complemented key bits as masks, to XOR in.
struct FlipMasks {
  alignas(32) KeyWord of[des_rounds][round_key_bits];
};
constexpr FlipMasks make_flip_masks(const KeyFlips& key_flip) {
  FlipMasks t{};
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (std::size_t j = 0; j < round_key_bits; ++j) {
      t.of[r][j] = key_flip.flip[r][j] ? ~KeyWord{0} : 0;
    }
  }
  return t;
}
// x86-64 runs only the two- and three-input forms, which share their flips.
inline constexpr FlipMasks flip_masks = make_flip_masks(key_flips[flips_of(CircuitForm::gates)]);
#endif

} // namespace des_alg
