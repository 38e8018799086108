// The bitsliced engine as the ECB operations use it: long runs, every block of them, with no
// branch and no memory address that depends on the key or the data.
#pragma once

#include <cstddef>

namespace des_alg {

// The shortest run that goes through the engine on this CPU.
std::size_t engine_min_blocks();

// The decryption schedule of `key` in the register's layout, as deskey derives it, with no
// key-dependent branch or address: gathered where the CPU allows, else ORed together from
// per-key-bit images under masks.
void secret_independent_decryption_schedule(const unsigned char* key, unsigned long* into);

// Runs `count` (at least engine_min_blocks()) blocks at `data` in place under `key` (8 bytes,
// which must not lie in `data`) and its `decryption_schedule` (made by the function above), every
// block: whole batches on the widest variant, then on each narrower one, and the rest as one
// padded batch of the narrowest. Returns how deep below the caller the scrub after the run must
// reach.
std::size_t run_engine(const unsigned char* key, const unsigned long* decryption_schedule,
                       bool decrypt, unsigned char* data, std::size_t count);

} // namespace des_alg
