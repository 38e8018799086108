// The round-key masks on NEON (arm64's baseline), free of secret-dependent branches and
// addresses: every bit of C and D as a byte mask (half_bit_bytes_neon.hpp), each round's 48 bits
// picked out of those 64 bytes with table lookups (TBL) at public indices, and each byte spread
// to a lane.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/bitslice/key_flips.hpp"
#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/keyed_halves.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/derivation/half_bit_bytes_neon.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {

using Bytes = std::uint8_t __attribute__((vector_size(16)));

struct RunSources {
  alignas(16) std::uint8_t bit[2][des_rounds][round_key_bits]; // [decrypt][position][slot]
  alignas(16) std::uint8_t flip[flip_tables][des_rounds][round_key_bits]; // 0xff: complemented
};

// The byte of half_bit_bytes that bit j of round key r+1 is: the rotated half's bit PC2 takes.
constexpr std::uint8_t half_byte(std::size_t r, std::size_t j) {
  const unsigned cd = pc2_table[j];
  return static_cast<std::uint8_t>(32 * (cd / 28) + (cd % 28 + rotation_table[r]) % 28);
}

constexpr RunSources make_run_sources() {
  RunSources t{};
  for (std::size_t r = 0; r < des_rounds; ++r) {
    for (unsigned j = 0; j < round_key_bits; ++j) {
      t.bit[0][r][j] = half_byte(r, j);
      t.bit[1][r][j] = half_byte(des_rounds - 1 - r, j);
      for (std::size_t f = 0; f < flip_tables; ++f) {
        t.flip[f][r][j] = key_flips[f].flip[r][j] ? 0xff : 0;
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
  // [decrypt][row][slot]: the rows of the masks' layout (a pass's two rounds' masks lie across
  // its two rows, key_groups.hpp)
  alignas(16) std::uint8_t first[2][des_rounds][round_key_bits];
  alignas(16) std::uint8_t second[2][des_rounds][round_key_bits];
  alignas(16) std::uint8_t flip[des_rounds][round_key_bits];
  alignas(16) std::uint8_t ends[2][2][32]; // [decrypt][in, out][bit of the half]
  alignas(16) std::uint8_t ends_flip[2][32];
};

constexpr KeyedSources make_keyed_sources() {
  using keyed_halves::keyed_position;
  const KeyFlips& flips = key_flips[flips_of(CircuitForm::sha3)];
  KeyedSources t{};
  for (unsigned d = 0; d < 2; ++d) {
    const auto source = [&](std::size_t r, unsigned e) { return run_sources.bit[d][r][e]; };
    for (std::size_t r = 0; r < des_rounds; ++r) {
      for (unsigned e = 0; e < round_key_bits; ++e) {
        bool flip = false;
        // where the pass of rounds r - r % 2 and the next reads it, across both rounds' rows
        const std::size_t at = round_key_bits * (r - r % 2) + key_groups::pass_position(r % 2, e);
        const std::size_t row = at / round_key_bits, slot = at % round_key_bits;
        if (keyed_halves::keyed_reading(e)) { // the change folded in with S-box output e - 2n
          const unsigned kept = keyed_position(keyed_halves::output_bit(e - 2 * (e / 6)));
          t.first[d][row][slot] = r > 0 ? source(r - 1, kept) : kNone;
          t.second[d][row][slot] = r + 1 < des_rounds ? source(r + 1, kept) : kNone;
          flip =
              (r > 0 && flips.flip[r - 1][kept]) != (r + 1 < des_rounds && flips.flip[r + 1][kept]);
        } else {
          const unsigned kept = keyed_position(e_table[e]);
          t.first[d][row][slot] = source(r, e);
          t.second[d][row][slot] = source(r, kept);
          flip = flips.flip[r][e] != flips.flip[r][kept];
        }
        t.flip[row][slot] = flip ? 0xff : 0;
      }
    }
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned kept = keyed_position(bit);
      t.ends[d][0][bit] = source(0, kept);
      t.ends[d][1][bit] = source(des_rounds - 1, kept);
      t.ends_flip[0][bit] = flips.flip[0][kept] ? 0xff : 0;
      t.ends_flip[1][bit] = flips.flip[des_rounds - 1][kept] ? 0xff : 0;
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
  for (std::size_t r = 0; r < des_rounds; ++r) {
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

void make_round_key_masks_neon(const unsigned char* key, bool decrypt, CircuitForm form,
                               RoundKeyMasks& out) {
  const uint8x16x4_t bits = as_one_table(half_bit_bytes(key));
  if (form == CircuitForm::sha3) {
    make_keyed_masks(bits, decrypt, out);
    return;
  }
  const std::uint8_t(&sources)[des_rounds][round_key_bits] = run_sources.bit[decrypt ? 1 : 0];
  const std::uint8_t(&flip)[des_rounds][round_key_bits] = run_sources.flip[flips_of(form)];
  for (std::size_t r = 0; r < des_rounds; ++r) {
    KeyWord* to = out.round_key[r];
#pragma GCC unroll 3
    for (std::size_t c = 0; c < round_key_bits / 16; ++c) {
      const Bytes m = vqtbl4q_u8(bits, load16(&sources[r][16 * c])) ^ load16(&flip[r][16 * c]);
      spread_lanes(m, to + 16 * c, std::make_index_sequence<8>{});
    }
  }
}

} // namespace des_alg
