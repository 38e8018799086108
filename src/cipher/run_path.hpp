// Which path a run of blocks takes, from its length and the backend record: the one place that
// weighs the table path, the byte planes and the bitsliced engine against each other.
#pragma once

#include <cstddef>

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/backend.hpp"

namespace des_alg {

enum class RunPath {
  table,       // the table path for every block
  byte_planes, // byte planes first (on arm64 whole batches, on x86-64 all), the table path after
  engine,      // the bitsliced engine for every block
};

#if defined(__x86_64__)
static_assert(byte_slice_engine_blocks(ByteSlicePath::vbmi) <= bitslice_tuning::min_blocks_bound &&
                  byte_slice_engine_blocks(ByteSlicePath::avx2) <=
                      bitslice_tuning::min_blocks_bound,
              "every run of the header's bound or more takes the engine");
#endif

// Runs from the length where one padded batch of the chain's narrowest variant beats the table
// path, key setup and scrub included, take the engine, except, where the CPU has byte planes,
// while those still beat it. Either way every run of the header's bound or more does.
__attribute__((always_inline)) inline RunPath run_path(const Backend& backend, std::size_t count) {
#if defined(__aarch64__)
  // Every arm64 chain starts above the byte planes' shortest run, so shorter runs need not ask.
  static_assert(bitslice_tuning::min_blocks_neon >= byte_slice_min_blocks(ByteSlicePath::neon),
                "the engine's threshold lies above the byte planes' on arm64");
  if (count < byte_slice_min_blocks(ByteSlicePath::neon)) {
    return RunPath::table;
  }
#endif
  if (count >= engine_min_blocks(backend)) {
#if defined(__x86_64__)
    if (!(byte_slice_supported(backend) && count < byte_slice_engine_blocks(backend.byte_slice))) {
      return RunPath::engine;
    }
#else
    return RunPath::engine;
#endif
  }
#if defined(__aarch64__) || defined(__x86_64__)
  if (byte_slice_supported(backend) && count >= byte_slice_min_blocks(backend.byte_slice)) {
    return RunPath::byte_planes;
  }
#endif
  return RunPath::table;
}

} // namespace des_alg
