// The round-key masks on AVX2 (round_key_masks.cpp chooses it at run time).
#pragma once

#include <cstdint>

#include "cipher/bitslice/round_key_masks.hpp"

namespace des_alg {

#if defined(__x86_64__)
// From the key's decryption schedule; `flips` are the masks of the key bits the circuits'
// complemented outputs turn over.
void make_round_key_masks_avx2(const unsigned long* decryption_schedule, bool decrypt,
                               const KeyWord (&flips)[des_rounds][48], RoundKeyMasks& out);
#endif

} // namespace des_alg
