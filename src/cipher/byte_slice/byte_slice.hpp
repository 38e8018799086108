// Runs on arm64 shorter than the engine's, without the table path's key- and data-dependent
// loads: blocks held as byte planes, sixteen to a set (plane m holds byte m of every block), the
// S-boxes merged with P as NEON table lookups over 64-byte tables in registers, indexed by the
// data (TBL reads registers, not memory). Every load and store goes to a fixed place, and
// nothing branches on a secret.
#pragma once

#include <cstddef>

namespace des_alg {

#if defined(__aarch64__)
inline constexpr std::size_t byte_slice_batch = 32; // blocks: two sets of one per byte lane

// The shortest run the byte planes take: one whole batch, where it beats the table path's blocks
// in instructions and in the Neoverse N1 model's cycles (bench/arm64_insn_counts.sh,
// docs/benchmarks.md). A padded batch would not, so a run's rest takes the table path.
inline constexpr std::size_t byte_slice_min_blocks = byte_slice_batch;

// Stack that byte_slice_blocks's frames use at most (the byte-plane test measures them): the
// call that runs it scrubs that much deeper.
inline constexpr std::size_t byte_slice_stack = 2048;

// The whole batches of the `count` blocks at `data`, in place, under `decryption_schedule`
// (encryption reads its round keys in reverse). Returns how many blocks it did.
std::size_t byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                              std::size_t count, bool encrypt);
#endif

} // namespace des_alg
