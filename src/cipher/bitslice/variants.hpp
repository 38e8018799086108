// The bitsliced transform's variants, one per vector width, each compiled in a file of its own
// for its instruction set; bitslice_dispatch.cpp picks the widest this CPU runs, once.
#pragma once

#include <cstddef>

#include "cipher/bitslice/round_key_masks.hpp"

namespace des_alg {

// Runs `batches` batches of `blocks_per_batch` blocks at `data`, in place.
using BitsliceRun = void (*)(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches);

struct BitsliceVariant {
  const char* name;
  std::size_t blocks_per_batch;
  BitsliceRun run;
  std::size_t stack_bytes; // what its frames may use, for the scrub after a run
  // As the narrowest variant of a CPU: the shortest run for which one padded batch of it beats
  // the table path (measured by bench/run_length_bench).
  std::size_t engine_from;
};

// 128-bit lanes (SSE2 on x86-64, NEON on arm64): every CPU of either architecture has them.
extern const BitsliceVariant bitslice_128;
#if defined(__x86_64__)
extern const BitsliceVariant bitslice_avx2;
extern const BitsliceVariant bitslice_avx512;
extern const BitsliceVariant bitslice_avx512vl_256; // ternary logic on narrower lanes
extern const BitsliceVariant bitslice_avx512vl_128;
#endif

// The widest variant this CPU runs.
const BitsliceVariant& best_bitslice_variant();

// The variants a run uses, widest first, null-terminated: for each batch size the best this CPU
// runs (the last one has 128-block batches).
const BitsliceVariant* const* runnable_bitslice_variants();

// The shortest run that goes through the bitsliced transform on this CPU.
std::size_t bitslice_engine_from();

// Every variant this CPU can run, null-terminated: what tests and benchmarks compare.
const BitsliceVariant* const* supported_bitslice_variants();

} // namespace des_alg
