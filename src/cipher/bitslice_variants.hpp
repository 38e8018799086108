// The bitsliced transform's variants, one per vector width, each compiled in a file of its own
// for its instruction set; bitslice_dispatch.cpp picks the widest this CPU runs, once.
#pragma once

#include <cstddef>

#include "bitslice_keys.hpp"

namespace des_alg {

// Runs `batches` batches of `blocks_per_batch` blocks at `data`, in place.
using BitsliceRun = void (*)(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches);

struct BitsliceVariant {
  const char* name;
  std::size_t blocks_per_batch;
  BitsliceRun run;
  std::size_t stack_bytes; // what its frames may use, for the scrub after a run
};

// 128-bit lanes (SSE2 on x86-64, NEON on arm64): every CPU of either architecture has them.
extern const BitsliceVariant bitslice_128;
#if defined(__x86_64__)
extern const BitsliceVariant bitslice_avx2;
extern const BitsliceVariant bitslice_avx512;
#endif

// The widest variant this CPU runs.
const BitsliceVariant& best_bitslice_variant();

// Every variant this CPU runs, widest first, null-terminated (for tests and benchmarks).
const BitsliceVariant* const* runnable_bitslice_variants();

} // namespace des_alg
