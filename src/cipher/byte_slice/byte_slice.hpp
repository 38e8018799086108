// Runs shorter than the engine's, without the table path's key- and data-dependent loads:
// blocks held as byte planes (plane m holds byte m of every block), the S-boxes merged with P as
// lookups over 64-byte tables held in registers and indexed by the data (NEON's TBL, AVX-512
// VBMI's VPERMI2B read registers, not memory). Every load and store goes to a fixed place, and
// nothing branches on a secret.
#pragma once

#include <cstddef>

#include "cipher/common/backend.hpp"
#include "cipher/common/compiler.hpp"

namespace des_alg {

#if defined(__aarch64__)
inline constexpr std::size_t byte_slice_batch = 32; // blocks: two sets of one per byte lane

// The shortest run the byte planes take: one whole batch, where it beats the table path's blocks
// in instructions and in the Neoverse N1 model's cycles (bench/arm64_insn_counts.sh,
// docs/benchmarks.md). A padded batch would not, so a run's rest takes the table path.
inline constexpr std::size_t byte_slice_min_blocks = byte_slice_batch;
#elif defined(__x86_64__)
inline constexpr std::size_t byte_slice_batch = 32; // blocks: one per byte lane of 256 bits

// The shortest run the byte planes take on x86-64: where one set, key setup and scrub
// included, beats the table path (bench/run_length_bench, docs/benchmarks.md). A set is masked
// to its blocks, so a run's rest takes it too.
inline constexpr std::size_t byte_slice_min_blocks = 6;

// Runs shorter than this take the byte planes even from the engine's threshold on: a set of 32
// costs about a quarter of the narrowest variant's 128-block batch, which shorter runs pay in
// full, so up to four sets beat the engine.
inline constexpr std::size_t byte_slice_engine_blocks = 128;
#endif

// Whether the record's CPU has byte planes: NEON (the arm64 baseline), or on x86-64 AVX-512 (F,
// VL, BW, VBMI) and GFNI.
__attribute__((always_inline)) inline bool byte_slice_supported(const Backend& backend) {
  return backend.byte_slice != ByteSlicePath::none;
}

#if defined(__aarch64__) || defined(__x86_64__)
// Stack that byte_slice_blocks's frames use at most (the byte-plane test measures them): the
// call that runs it scrubs that much deeper. x86-64's keep their lanes in registers.
#if defined(__aarch64__)
inline constexpr std::size_t byte_slice_stack = 2048;
#else
inline constexpr std::size_t byte_slice_stack = 1024;
#endif

// The `count` blocks at `data`, in place, under `decryption_schedule` (encryption reads its
// round keys in reverse; on arm64 packed, as the table path there reads it: key_schedule.hpp):
// on arm64 the whole batches, on x86-64 all of them (the last set masked). Returns how many
// blocks it did.
std::size_t byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                              std::size_t count, bool encrypt);
#endif

} // namespace des_alg
