// NEON: PC1's halves C and D as 64 bytes, each all ones where its bit is set: byte j of
// val[0..1] is C's bit j (0..27, the first bit 0), byte j of val[2..3] D's; bytes 28..31 of each
// half are zero. As a two-register table each half serves TBL; as a four-register one, both.
// Every key bit is read at a fixed place (PC1 is in the constant indices), and what follows
// picks bytes out of the table at public indices.
#pragma once

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "cipher/derivation/gather.hpp"

namespace des_alg {
namespace {

// For byte 32h + j of the table: the key byte that holds its bit and the bit's weight there.
struct HalfSpread {
  alignas(16) std::uint8_t key_byte[64];
  alignas(16) std::uint8_t weight[64];
};

constexpr HalfSpread make_half_spread() {
  HalfSpread t{};
  for (unsigned h = 0; h < 2; ++h) {
    for (unsigned j = 0; j < 32; ++j) {
      const unsigned at = 32 * h + j;
      if (j >= 28) {
        t.key_byte[at] = 0xff; // TBL gives zero, and so does the test
        continue;
      }
      const KeyBitPlace place = key_place_of(h, j);
      t.key_byte[at] = place.byte;
      t.weight[at] = place.weight;
    }
  }
  return t;
}
inline constexpr HalfSpread half_spread = make_half_spread();

inline uint8x16_t half_bit_vector(uint8x16_t key16, unsigned i) {
  return vtstq_u8(vqtbl1q_u8(key16, vld1q_u8(half_spread.key_byte + 16 * i)),
                  vld1q_u8(half_spread.weight + 16 * i));
}

struct HalfBitBytes {
  uint8x16x2_t c, d; // each a two-register table
};

inline HalfBitBytes half_bit_bytes(const unsigned char* key) {
  std::uint64_t k = 0;
  std::memcpy(&k, key, sizeof k);
  const uint8x16_t key16 = vreinterpretq_u8_u64(vdupq_n_u64(k));
  HalfBitBytes h;
  h.c.val[0] = half_bit_vector(key16, 0);
  h.c.val[1] = half_bit_vector(key16, 1);
  h.d.val[0] = half_bit_vector(key16, 2);
  h.d.val[1] = half_bit_vector(key16, 3);
  return h;
}

// Both halves as one four-register table: C's bit j is byte j, D's byte 32 + j.
inline uint8x16x4_t as_one_table(const HalfBitBytes& h) {
  return {{h.c.val[0], h.c.val[1], h.d.val[0], h.d.val[1]}};
}

} // namespace
} // namespace des_alg
