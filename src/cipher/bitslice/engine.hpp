// The bitsliced engine as the ECB operations use it: long runs, every block of them, with no
// branch and no memory address that depends on the key or the data.
#pragma once

#include <cstddef>

#include "cipher/common/backend.hpp"

namespace des_alg {

// The shortest run that goes through the engine on the record's chain.
std::size_t engine_min_blocks(const Backend& backend);

// Runs `count` (at least engine_min_blocks()) blocks at `data` in place under `key` (8 bytes,
// which must not lie in `data`), every block, on the record's chain and masks: whole batches on
// the widest variant, then on each narrower one, and the rest as one padded batch of the
// narrowest. Returns how deep below the caller the scrub after the run must reach.
std::size_t run_engine(const Backend& backend, const unsigned char* key, bool decrypt,
                       unsigned char* data, std::size_t count);

} // namespace des_alg
