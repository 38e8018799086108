// The bitsliced engine as the ECB operations use it: long runs, every block of them, with no
// branch and no memory address that depends on the key or the data.
#pragma once

#include <cstddef>

namespace des_alg {

// The shortest run that goes through the engine on this CPU (found once, then kept).
std::size_t engine_min_blocks();

// Runs `count` (at least engine_min_blocks()) blocks at `data` in place under `key` (8 bytes,
// which must not lie in `data`), every one of them: whole batches on the widest variant, then on
// each narrower one, and the rest as one padded batch of the narrowest. Returns how deep below
// the caller the scrub after the run must reach.
std::size_t run_engine(const unsigned char* key, bool decrypt, unsigned char* data,
                       std::size_t count);

// The decryption schedule of `key` in the register's layout, as deskey derives it, but from
// per-key-bit masks ORed together: every key bit is read at a fixed place.
void secret_independent_decryption_schedule(const unsigned char* key, unsigned long* into);

} // namespace des_alg
