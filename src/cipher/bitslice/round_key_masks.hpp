// What the bitsliced transform is given for a key: the round-key masks, made without a branch or
// a memory address that depends on the key.
#pragma once

#include <cstdint>

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/common/backend.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {

// A round-key bit as the transform reads it. On x86-64 a 32-bit mask, since a broadcast from
// memory is one instruction there (and the smaller masks take half the stores to make and to
// scrub); on NEON a whole 128-bit lane, so that a round loads four with one LD1 (in the order it
// reads them, key_groups.hpp).
#if defined(__aarch64__)
using KeyWord = Lanes128;
#else
using KeyWord = std::uint32_t;
#endif

// The sixteen round keys in the order the transform runs them (K16 first to decrypt), every
// bit all ones or all zeros, so that a round reads its key at fixed places (a round's masks in
// the slots of key_groups.hpp).
// Aligned to 16 bytes, so that SSE2 reads four masks with one aligned load.
struct alignas(16) RoundKeyMasks {
  KeyWord round_key[des_rounds][48];
#if defined(__aarch64__)
  // For the circuits with SHA3's instructions, whose halves are kept keyed (keyed_halves.hpp):
  // the masks R0's planes take on the way in and L16's on the way out, by bit of the half.
  KeyWord keyed_in[32];
  KeyWord keyed_out[32];
#endif
};

// For variants that run circuits of `form` (whose complemented outputs the masks make up for;
// for CircuitForm::sha3 in the keyed halves' layout), by the record's mask path (and, where that
// reads a schedule, its derivation path).
void make_round_key_masks(const Backend& backend, const unsigned char* key, bool decrypt,
                          CircuitForm form, RoundKeyMasks& out);

// The paths, one file each.
#if defined(__x86_64__)
void make_round_key_masks_from_key_bits(const unsigned char* key, bool decrypt, RoundKeyMasks& out);
// From the key's decryption schedule, built for AVX2; `flips` are the masks of the key bits the
// circuits' complemented outputs turn over.
void make_round_key_masks_avx2(const unsigned long* decryption_schedule, bool decrypt,
                               const KeyWord (&flips)[des_rounds][48], RoundKeyMasks& out);
#elif defined(__aarch64__)
void make_round_key_masks_neon(const unsigned char* key, bool decrypt, CircuitForm form,
                               RoundKeyMasks& out);
#endif

} // namespace des_alg
