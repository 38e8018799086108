// The engine's walk down the dispatch chain, and the padded batch for a run's rest.
#include "cipher/bitslice/engine.hpp"

#include <cstring>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/stack_scrub.hpp"

namespace des_alg {
namespace {

using bitslice_tuning::narrowest_blocks_per_batch;

static_assert(engine_depth(bitslice_tuning::largest_variant_stack, true) <= deep_scrub_bytes,
              "the deep scrub covers every engine run");

// One padded batch of up to `Blocks` blocks, in a frame of its own sized for it.
template <std::size_t Blocks>
DES_ALG_NOINLINE void padded_batch(const BitsliceVariant& v, const RoundKeyMasks& masks,
                                   unsigned char* data, std::size_t count) {
  unsigned char padded[8 * Blocks] = {};
  const std::size_t bytes = 8 * (count < v.blocks_per_batch ? count : v.blocks_per_batch);
  std::memcpy(padded, data, bytes);
  v.run(masks, padded, 1);
  std::memcpy(data, padded, bytes);
}

} // namespace

std::size_t engine_min_blocks(const Backend& backend) { return chain_min_blocks(backend.chain); }

void run_padded_batch(const BitsliceVariant& v, const RoundKeyMasks& masks, unsigned char* data,
                      std::size_t count) {
  if (v.blocks_per_batch <= narrowest_blocks_per_batch) {
    padded_batch<narrowest_blocks_per_batch>(v, masks, data, count);
  } else {
    padded_batch<bitslice_tuning::max_blocks_per_batch>(v, masks, data, count);
  }
}

std::size_t run_engine(const Backend& backend, const unsigned char* key, bool decrypt,
                       unsigned char* data, std::size_t count) {
  const BitsliceVariant* const* chain = chain_of(backend.chain);
  RoundKeyMasks masks; // a chain's variants share their complemented outputs (bitslice_test)
  make_round_key_masks(backend, key, decrypt, chain[0]->form, masks);
  const BitsliceVariant* narrowest = chain[0];
  std::size_t done = 0;
  std::size_t variant_stack = 0; // of the variants that ran
  bool padded = false;
  for (const BitsliceVariant* const* v = chain; *v != nullptr; ++v) {
    narrowest = *v;
    const std::size_t batches = (count - done) / (*v)->blocks_per_batch; // widest first
    if (batches > 0) {
      (*v)->run(masks, data + 8 * done, batches);
      variant_stack = variant_stack > (*v)->stack_bytes ? variant_stack : (*v)->stack_bytes;
    }
    done += batches * (*v)->blocks_per_batch;
  }
  if (done < count) { // the rest, shorter than a narrowest batch, padded to one
    run_padded_batch(*narrowest, masks, data + 8 * done, count - done);
    variant_stack = variant_stack > narrowest->stack_bytes ? variant_stack : narrowest->stack_bytes;
    padded = true;
  }
  // The masks lie in this frame: the scrub after the call clears them with the variants'.
  return engine_depth(variant_stack, padded);
}

} // namespace des_alg
