// Key handling for runs on the bitsliced transform, in baseline code and free of secret-dependent
// branches and addresses: every key bit is read at a fixed place, and what it contributes is
// selected by a mask made from it, never by indexing with it.
#include "cipher/bitslice/round_key_masks.hpp"

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/round_key_masks_avx2.hpp"
#include "cipher/common/cpu_features.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "des_alg.h"

#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__aarch64__)
#include <arm_neon.h>

#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/keyed_halves.hpp"
#include "cipher/derivation/half_bit_bytes_neon.hpp"
#endif

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/des_tables.hpp"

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

// The S-box circuits return some outputs complemented, and the planes those fold into are left
// so: after an odd number of updates a plane holds its complement, which with the halves updated
// in turn is the case in the rounds run second and third of every four. A round there takes
// those planes' key bits complemented, which is all the correction there is to make: the
// output, after eight updates of each half, is exact.
// Which outputs come complemented depends on the circuit form the variants run: one table of
// flips per table of complemented outputs, [0] for the two- and three-input forms, [1] for the
// form with SHA3's instructions.
constexpr std::size_t flip_tables = 2;
constexpr std::size_t flips_of(CircuitForm form) { return form == CircuitForm::sha3 ? 1 : 0; }
static_assert(&complemented_outputs_of(CircuitForm::gates) ==
                  &complemented_outputs_of(CircuitForm::ternary),
              "the two- and three-input forms share their complemented outputs");

struct KeyFlips {
  bool flip[rounds][round_key_bits];
};

constexpr KeyFlips make_key_flips(CircuitForm form) {
  const unsigned char(&complemented_outputs)[8] = complemented_outputs_of(form);
  KeyFlips t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (std::size_t e = 0; e < round_key_bits; ++e) {
      const unsigned plane = e_table[e];      // the bit of R that E takes here
      const unsigned output = p_table[plane]; // the S-box output P moves to that bit
      const bool complemented = ((complemented_outputs[output / 4] >> (3 - output % 4)) & 1U) != 0;
      t.flip[r][e] = complemented && (r % 4 == 1 || r % 4 == 2);
    }
  }
  return t;
}
constexpr KeyFlips key_flips[flip_tables] = {make_key_flips(CircuitForm::gates),
                                             make_key_flips(CircuitForm::sha3)};

constexpr std::uint64_t bit_mask(const unsigned char* key, unsigned b) {
  return 0 - static_cast<std::uint64_t>((key[b / 8] >> (7 - b % 8)) & 1U);
}

} // namespace

#if defined(__aarch64__)
// NEON: every bit of C and D as a byte mask (half_bit_bytes_neon.hpp), each round's 48 bits
// picked out of those 64 bytes with table lookups (TBL) at public indices, and each byte spread
// to a lane.
namespace {

using Bytes = std::uint8_t __attribute__((vector_size(16)));

struct RunSources {
  alignas(16) std::uint8_t bit[2][rounds][round_key_bits];            // [decrypt][position][slot]
  alignas(16) std::uint8_t flip[flip_tables][rounds][round_key_bits]; // 0xff: complemented
};

// The byte of half_bit_bytes that bit j of round key r+1 is: the rotated half's bit PC2 takes.
constexpr std::uint8_t half_byte(std::size_t r, std::size_t j) {
  const unsigned cd = pc2_table[j];
  return static_cast<std::uint8_t>(32 * (cd / 28) + (cd % 28 + rotation_table[r]) % 28);
}

constexpr RunSources make_run_sources() {
  RunSources t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (unsigned j = 0; j < round_key_bits; ++j) {
      const unsigned slot = key_groups::slot_of(CircuitForm::gates, j);
      t.bit[0][r][slot] = half_byte(r, j);
      t.bit[1][r][slot] = half_byte(rounds - 1 - r, j);
      for (std::size_t f = 0; f < flip_tables; ++f) {
        t.flip[f][r][slot] = key_flips[f].flip[r][j] ? 0xff : 0;
      }
    }
  }
  return t;
}
constexpr RunSources run_sources = make_run_sources();

// The keyed halves' masks (keyed_halves.hpp), each the XOR of up to two key bits and a flip:
// `first` and `second` name the bytes, kNone (past the table, so a lookup gives zero) none.
constexpr std::uint8_t kNone = 0xff;
struct KeyedSources {
  alignas(16) std::uint8_t first[2][rounds][round_key_bits]; // [decrypt][run position][slot]
  alignas(16) std::uint8_t second[2][rounds][round_key_bits];
  alignas(16) std::uint8_t flip[rounds][round_key_bits];
  alignas(16) std::uint8_t ends[2][2][32]; // [decrypt][in, out][bit of the half]
  alignas(16) std::uint8_t ends_flip[2][32];
};

constexpr KeyedSources make_keyed_sources() {
  using keyed_halves::keyed_position;
  const KeyFlips& flips = key_flips[flips_of(CircuitForm::sha3)];
  KeyedSources t{};
  for (unsigned d = 0; d < 2; ++d) {
    const auto source = [&](std::size_t r, unsigned e) { return run_sources.bit[d][r][e]; };
    for (std::size_t r = 0; r < rounds; ++r) {
      for (unsigned e = 0; e < round_key_bits; ++e) {
        bool flip = false;
        const unsigned slot = key_groups::slot_of(CircuitForm::sha3, e);
        if (keyed_halves::keyed_reading(e)) { // the change folded in with S-box output e - 2n
          const unsigned kept = keyed_position(keyed_halves::output_bit(e - 2 * (e / 6)));
          t.first[d][r][slot] = r > 0 ? source(r - 1, kept) : kNone;
          t.second[d][r][slot] = r + 1 < rounds ? source(r + 1, kept) : kNone;
          flip = (r > 0 && flips.flip[r - 1][kept]) != (r + 1 < rounds && flips.flip[r + 1][kept]);
        } else {
          const unsigned kept = keyed_position(e_table[e]);
          t.first[d][r][slot] = source(r, e);
          t.second[d][r][slot] = source(r, kept);
          flip = flips.flip[r][e] != flips.flip[r][kept];
        }
        t.flip[r][slot] = flip ? 0xff : 0;
      }
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned kept = keyed_position(bit);
      t.ends[d][0][bit] = source(0, kept);
      t.ends[d][1][bit] = source(rounds - 1, kept);
      t.ends_flip[0][bit] = flips.flip[0][kept] ? 0xff : 0;
      t.ends_flip[1][bit] = flips.flip[rounds - 1][kept] ? 0xff : 0;
    }
  }
  return t;
}
constexpr KeyedSources keyed_sources = make_keyed_sources();

Bytes load16(const std::uint8_t* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes i and i + 1 of `m` spread to every byte of masks i and i + 1 at `to`: one STP from the
// round's base register (GCC would store them one by one, or form each address anew).
template <std::size_t i> inline void spread_two(Bytes m, KeyWord* to) {
  const Bytes a = Bytes{} + m[i], b = Bytes{} + m[i + 1];
  __asm__ __volatile__("stp %q0, %q1, [%2, %3]"
                       :
                       : "w"(a), "w"(b), "r"(to), "n"(i * sizeof(KeyWord))
                       : "memory");
}

template <std::size_t... pair>
inline void spread_lanes(Bytes m, KeyWord* to, std::index_sequence<pair...>) {
  (spread_two<2 * pair>(m, to), ...);
}

// The keyed halves' masks: two lookups a mask.
void make_keyed_masks(const uint8x16x4_t& bits, bool decrypt, RoundKeyMasks& out) {
  const KeyedSources& k = keyed_sources;
  const unsigned d = decrypt ? 1 : 0;
  for (std::size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 3
    for (std::size_t c = 0; c < round_key_bits / 16; ++c) {
      const Bytes m = vqtbl4q_u8(bits, load16(&k.first[d][r][16 * c])) ^
                      vqtbl4q_u8(bits, load16(&k.second[d][r][16 * c])) ^
                      load16(&k.flip[r][16 * c]);
      spread_lanes(m, out.round_key[r] + 16 * c, std::make_index_sequence<8>{});
    }
  }
  KeyWord* const ends[2] = {out.keyed_in, out.keyed_out};
  for (std::size_t e = 0; e < 2; ++e) {
#pragma GCC unroll 2
    for (std::size_t c = 0; c < 2; ++c) {
      const Bytes m =
          vqtbl4q_u8(bits, load16(&k.ends[d][e][16 * c])) ^ load16(&k.ends_flip[e][16 * c]);
      spread_lanes(m, ends[e] + 16 * c, std::make_index_sequence<8>{});
    }
  }
}

} // namespace

void make_round_key_masks(const unsigned char* key, const unsigned long*, bool decrypt,
                          CircuitForm form, RoundKeyMasks& out) {
  const uint8x16x4_t bits = as_one_table(half_bit_bytes(key));
  if (form == CircuitForm::sha3) {
    make_keyed_masks(bits, decrypt, out);
    return;
  }
  const std::uint8_t(&sources)[rounds][round_key_bits] = run_sources.bit[decrypt ? 1 : 0];
  const std::uint8_t(&flip)[rounds][round_key_bits] = run_sources.flip[flips_of(form)];
  for (std::size_t r = 0; r < rounds; ++r) {
    KeyWord* to = out.round_key[r];
#pragma GCC unroll 3
    for (std::size_t c = 0; c < round_key_bits / 16; ++c) {
      const Bytes m = vqtbl4q_u8(bits, load16(&sources[r][16 * c])) ^ load16(&flip[r][16 * c]);
      spread_lanes(m, to + 16 * c, std::make_index_sequence<8>{});
    }
  }
}
#else
namespace {

// Complemented key bits as masks, to XOR in.
struct FlipMasks {
  alignas(32) KeyWord of[rounds][round_key_bits];
};
constexpr FlipMasks make_flip_masks(const KeyFlips& key_flip) {
  FlipMasks t{};
  for (std::size_t r = 0; r < rounds; ++r) {
    for (std::size_t j = 0; j < round_key_bits; ++j) {
      t.of[r][j] = key_flip.flip[r][j] ? ~KeyWord{0} : 0;
    }
  }
  return t;
}
// x86-64 runs only the two- and three-input forms, which share their flips.
constexpr FlipMasks flip_masks = make_flip_masks(key_flips[flips_of(CircuitForm::gates)]);

} // namespace

void make_round_key_masks(const unsigned char* key, const unsigned long* decryption_schedule,
                          bool decrypt, CircuitForm, RoundKeyMasks& out) {
  if (cpu_has(cpu_avx2)) { // from the schedule, four masks at a time
    make_round_key_masks_avx2(decryption_schedule, decrypt, flip_masks.of, out);
    return;
  }
  // The 56 bits PC1 selects, C then D, as masks, each register twice over so that a round's
  // rotation is an offset.
  KeyWord cd[2][56];
  for (unsigned h = 0; h < 2; ++h) {
    for (unsigned i = 0; i < 28; ++i) {
      cd[h][i] = cd[h][i + 28] = static_cast<KeyWord>(bit_mask(key, pc1_table[28 * h + i]));
    }
  }
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::size_t source = decrypt ? rounds - 1 - r : r; // public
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
#endif

void secret_independent_decryption_schedule(const unsigned char* key, unsigned long* into) {
  if (const Derivation gathered = gathered_derivation()) { // no key-indexed load either
    gathered(key, SCHEDULE_DECRYPT, into);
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
