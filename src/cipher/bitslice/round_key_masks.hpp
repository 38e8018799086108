// What the bitsliced transform is given for a key, and the key handling that stays in baseline
// code: the round-key masks, and the decryption schedule for the key register, both made
// without a branch or a memory address that depends on the key.
#pragma once

#include <cstdint>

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

// The decryption schedule of `key` in the register's layout, as deskey derives it, but from
// per-key-bit masks ORed together (each key bit lands at fixed places of the 32 words).
void constant_time_decryption_schedule(const unsigned char* key, unsigned long* into);

} // namespace des_alg
