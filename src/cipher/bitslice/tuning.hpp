// The engine's measured numbers, each in this one place, and what they must add up to.
#pragma once

#include <algorithm>
#include <cstddef>

namespace des_alg::bitslice_tuning {

// The shortest run that goes through the engine, per dispatch chain: where one padded batch of
// the chain's narrowest variant, its key setup and the deeper scrub included, beats the table
// path. Measured with bench/run_length_bench --lengths around the crossover (docs/benchmarks.md),
// and on arm64 with llvm-mca's core models applied to the instruction counts
// (bench/arm64_insn_counts.sh --mca).
inline constexpr std::size_t min_blocks_sse2 = 32;     // chains ending in SSE2 or AVX (x86-64)
inline constexpr std::size_t min_blocks_avx512vl = 32; // chains ending in AVX-512VL on 128 bits
inline constexpr std::size_t min_blocks_neon = 80;     // arm64

// What des_alg.h promises: every run of this many blocks or more goes through the engine.
inline constexpr std::size_t min_blocks_bound = 128;
static_assert(min_blocks_sse2 <= min_blocks_bound && min_blocks_avx512vl <= min_blocks_bound &&
                  min_blocks_neon <= min_blocks_bound,
              "the header's bound holds on every instruction set");

// Stack that each variant's frames use at most (the variant stack test measures them with the
// masks' frame, and fails a build whose frames outgrow these). The deep scrub after a run
// clears the whole budget, so each is kept a little above what the compilers' frames reach, and
// lowered when they shrink.
inline constexpr std::size_t stack_128 = 4096;
inline constexpr std::size_t stack_avx2 = 5120;
inline constexpr std::size_t stack_avx512 = 8192;
inline constexpr std::size_t stack_avx512vl_256 = 4096;
inline constexpr std::size_t stack_avx512vl_128 = 2048;
#if defined(__aarch64__)
inline constexpr std::size_t largest_variant_stack = stack_128; // both NEON variants
#else
inline constexpr std::size_t largest_variant_stack =
    std::max({stack_128, stack_avx2, stack_avx512, stack_avx512vl_256, stack_avx512vl_128});
#endif

// Batches in blocks: the widest of any variant (AVX-512: 64 rows of 8 lanes), and that of the
// 128-bit variants, which end every dispatch chain and so take a run's padded rest.
inline constexpr std::size_t max_blocks_per_batch = 512;
inline constexpr std::size_t narrowest_blocks_per_batch = 128;

// Besides the variants' frames, the masks and the padded batch (counted on their own), the rest
// of an engine run's frames: run_engine's other locals and the round-key masks' maker.
inline constexpr std::size_t engine_frame_slack = 1024;

} // namespace des_alg::bitslice_tuning
