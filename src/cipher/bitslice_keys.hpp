// What the bitsliced transform is given for a key, and the key handling that stays in baseline
// code: the round-key masks, and the decryption schedule for the key register, both made
// without a branch or a memory address that depends on the key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg {

// Every round-key bit as a lane mask (all ones or all zeros), round by round in the order the
// transform uses them: K1..K16 to encrypt, K16..K1 to decrypt.
struct RoundKeyMasks {
  std::uint64_t bit[16][48];
};

void make_round_key_masks(const unsigned char* key, bool decrypt, RoundKeyMasks& out);

// The decryption schedule of `key` in the register's layout, as deskey derives it, but from
// per-key-bit masks ORed together (each key bit lands at fixed places of the 32 words).
void constant_time_decryption_schedule(const unsigned char* key, unsigned long* into);

} // namespace des_alg
