// The bitsliced engine as the ECB operations use it: long runs, every block of them, with no
// branch and no memory address that depends on the key or the data.
#pragma once

#include <cstddef>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/common/backend.hpp"

namespace des_alg {

// How deep an engine run reaches: run_engine's frame (the masks and locals), the padded batch's
// frame when a rest took it, and below them the frames of the variants that ran.
constexpr std::size_t engine_depth(std::size_t variant_stack, bool padded) {
  return sizeof(RoundKeyMasks) + bitslice_tuning::engine_frame_slack +
         (padded ? 8 * bitslice_tuning::narrowest_blocks_per_batch : 0) + variant_stack;
}

// The shortest run that goes through the engine on the record's chain.
std::size_t engine_min_blocks(const Backend& backend);

// Runs `count` (at least engine_min_blocks()) blocks at `data` in place under `key` (8 bytes,
// which must not lie in `data`), every block, on the record's chain and masks: whole batches on
// the widest variant, then on each narrower one, and the rest as one padded batch of the
// narrowest. Returns how deep below the caller the scrub after the run must reach.
std::size_t run_engine(const Backend& backend, const unsigned char* key, bool decrypt,
                       unsigned char* data, std::size_t count);

} // namespace des_alg
