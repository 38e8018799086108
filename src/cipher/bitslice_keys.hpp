// What the bitsliced transform is given for a key, and the key handling that stays in baseline
// code: the round-key masks, and the decryption schedule for the key register, both made
// without a branch or a memory address that depends on the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "des_tables.hpp"

namespace des_alg {

// A round-key bit as the transform reads it. On x86-64 a 64-bit mask, since a broadcast from
// memory is one instruction there; on NEON, whose load-and-replicate takes no offset, a whole
// 128-bit lane, so that a round reads each with one load.
#if defined(__aarch64__)
using KeyWord = unsigned long long __attribute__((vector_size(16)));
#else
using KeyWord = std::uint64_t;
#endif

// The sixteen round keys in the order the transform runs them (K16 first to decrypt), every
// bit all ones or all zeros, so that a round reads its key at fixed places.
struct RoundKeyMasks {
  KeyWord round_key[16][48];
};

void make_round_key_masks(const unsigned char* key, bool decrypt, RoundKeyMasks& out);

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
inline constexpr RoundKeySources round_key_sources = make_round_key_sources();

// The decryption schedule of `key` in the register's layout, as deskey derives it, but from
// per-key-bit masks ORed together (each key bit lands at fixed places of the 32 words).
void constant_time_decryption_schedule(const unsigned char* key, unsigned long* into);

} // namespace des_alg
