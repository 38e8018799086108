// The bitsliced transform's variants, one per vector width, each compiled in a file of its own
// for its instruction set (variant_*.cpp), and the lists that dispatch.cpp keeps of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/common/backend.hpp"

namespace des_alg {

// Runs `batches` batches of `blocks_per_batch` blocks at `data`, in place.
using BitsliceRun = void (*)(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches);

struct BitsliceVariant {
  const char* name;
  std::size_t blocks_per_batch;
  BitsliceRun run;
  std::size_t stack_bytes; // what its frames may use, for the scrub after a run
  CircuitForm form;        // of its S-box circuits, which the round-key masks must match
  std::uint64_t needs;     // the instruction sets it is built for (cpu_features.hpp)
};

// 128-bit lanes (SSE2 on x86-64, NEON on arm64): every CPU of either architecture has them.
extern const BitsliceVariant bitslice_128;
#if defined(__x86_64__)
extern const BitsliceVariant bitslice_avx_128; // 128-bit lanes in VEX's three-operand form
extern const BitsliceVariant bitslice_avx2;
extern const BitsliceVariant bitslice_avx512;
extern const BitsliceVariant bitslice_avx512vl_256; // ternary logic on narrower lanes
extern const BitsliceVariant bitslice_avx512vl_128;
#elif defined(__aarch64__)
extern const BitsliceVariant bitslice_neon_sha3; // EOR3 and BCAX, where the CPU has them
#endif

// The dispatch chain of `path`, what a run uses: for each batch size the best variant of the
// chain's CPU class, widest first, null-terminated (the last one has 128-block batches).
const BitsliceVariant* const* chain_of(ChainPath path);

// The shortest run the chain of `path` takes (bitslice/tuning.hpp).
std::size_t chain_min_blocks(ChainPath path);

// Every variant built for this architecture, widest first, null-terminated: what tests and
// benchmarks compare, each where the CPU runs it.
const BitsliceVariant* const* every_variant();
__attribute__((always_inline)) inline bool runs_on_this_cpu(const BitsliceVariant& v) {
  return cpu_has(v.needs);
}

// `count` blocks (fewer than a batch of `v`) through one batch of `v`, padded with zeros in a
// buffer on this frame. What the engine does with a run's rest, and what benchmarks and tests
// measure and check.
void run_padded_batch(const BitsliceVariant& v, const RoundKeyMasks& masks, unsigned char* data,
                      std::size_t count);

} // namespace des_alg
