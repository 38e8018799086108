// Runs shorter than the engine's, without the table path's key- and data-dependent loads:
// blocks held as byte planes (plane m holds byte m of every block), the S-boxes merged with P as
// lookups over 64-byte tables held in registers and indexed by the data (NEON's TBL, AVX-512
// VBMI's VPERMI2B and AVX2's VPSHUFB read registers, not memory). Every load and store goes to a
// fixed place, and nothing branches on a secret.
#pragma once

#include <cstddef>

#include "cipher/common/backend.hpp"
#include "cipher/common/compiler.hpp"

namespace des_alg {

#if defined(__aarch64__)
inline constexpr std::size_t byte_slice_batch = 32; // blocks: two sets of one per byte lane

#elif defined(__x86_64__)
inline constexpr std::size_t byte_slice_batch = 32; // blocks: one per byte lane of 256 bits

#endif

#if defined(__x86_64__)
// Runs shorter than this take the byte planes even from the engine's threshold on, which shorter
// runs pay for in a whole padded batch of the narrowest variant (128 blocks). VBMI's set costs
// less than a quarter of it, so up to four sets beat the engine. An AVX2 set costs about a
// quarter here (bench/run_length_bench) but a fifth more instructions (callgrind over
// bench/insn_count_bench.cpp), its lookups and shifts on fewer ports than the engine's logic
// (on Intel's cores VPSHUFB has one), so up to three.
__attribute__((always_inline)) constexpr std::size_t byte_slice_engine_blocks(ByteSlicePath path) {
  return path == ByteSlicePath::avx2 ? 3 * byte_slice_batch + 1 : 128;
}
#endif

// The shortest run the byte planes take: on arm64 one whole batch, where it beats the table
// path's blocks in instructions and in the Neoverse N1 model's cycles (bench/arm64_insn_counts.sh,
// docs/benchmarks.md); a padded batch would not, so a run's rest takes the table path. On x86-64,
// where one set, key setup and scrub included, beats the table path (bench/run_length_bench,
// docs/benchmarks.md); a set is masked or staged to its blocks, so a run's rest takes it too.
__attribute__((always_inline)) constexpr std::size_t byte_slice_min_blocks(ByteSlicePath path) {
#if defined(__aarch64__)
  static_cast<void>(path);
  return byte_slice_batch;
#elif defined(__x86_64__)
  static_cast<void>(path);                          // VBMI's and AVX2's alike
  return 6;
#else
  static_cast<void>(path);
  return 0;
#endif
}

// Whether the record's CPU has byte planes: NEON (the arm64 baseline), or on x86-64 AVX-512 (F,
// VL, BW, VBMI) and GFNI, or AVX2.
__attribute__((always_inline)) inline bool byte_slice_supported(const Backend& backend) {
  return backend.byte_slice != ByteSlicePath::none;
}

#if defined(__aarch64__) || defined(__x86_64__)
#if defined(__x86_64__)
// Runs of at most this many blocks fill half an AVX2 set's lanes and take a half set alone.
inline constexpr std::size_t avx2_half_set_blocks = 16;
#endif

// Stack that a path's frames use at most for a run of `count` blocks (the byte-plane test
// measures them): the call that runs it scrubs that much deeper. AVX-512's keep their lanes in
// registers; AVX2's hold the call's round keys, spread for broadcasts, and a short last set,
// but a run of a half set or less only its eight key bytes a round. (Clang's frames are the deeper:
// 2672 bytes for whole sets, 1464 for a half set.)
__attribute__((always_inline)) constexpr std::size_t byte_slice_stack(ByteSlicePath path,
                                                                      std::size_t count) {
#if defined(__aarch64__)
  static_cast<void>(path), static_cast<void>(count);
  return 2048;
#else
  if (path != ByteSlicePath::avx2) {
    return 1024;
  }
  return count <= avx2_half_set_blocks ? 1792 : 2816;
#endif
}
inline constexpr std::size_t byte_slice_max_stack = 2816;

// The `count` blocks at `data`, in place, under `decryption_schedule` (encryption reads its
// round keys in reverse; on arm64 packed, as the table path there reads it: key_schedule.hpp),
// one function per path: on arm64 the whole batches, on x86-64 all of them (the last set masked
// or staged). Each returns how many blocks it did.
#if defined(__aarch64__)
std::size_t neon_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt);
#else
std::size_t vbmi_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt);
std::size_t avx2_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt);
// AVX2's for runs of at most avx2_half_set_blocks, in frames of their own (byte_slice_stack).
std::size_t avx2_half_set_run(const unsigned long* decryption_schedule, unsigned char* data,
                              std::size_t count, bool encrypt);
#endif

// The same through the path named (one the CPU runs).
inline std::size_t byte_slice_blocks(ByteSlicePath path, const unsigned long* decryption_schedule,
                                     unsigned char* data, std::size_t count, bool encrypt) {
#if defined(__aarch64__)
  static_cast<void>(path);
  return neon_byte_slice_blocks(decryption_schedule, data, count, encrypt);
#else
  if (path != ByteSlicePath::avx2) {
    return vbmi_byte_slice_blocks(decryption_schedule, data, count, encrypt);
  }
  return count <= avx2_half_set_blocks
             ? avx2_half_set_run(decryption_schedule, data, count, encrypt)
             : avx2_byte_slice_blocks(decryption_schedule, data, count, encrypt);
#endif
}
#endif

} // namespace des_alg
