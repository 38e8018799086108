// The backend record: for each room with code for more than one instruction set, which path this
// CPU runs, chosen here from the feature word and nowhere else. Rooms take their path from the
// record (backend()); their internal interfaces also take a path by name, so that tests and
// benchmarks can run every path the CPU supports, not only the one the record picks.
//
// The record is a function of the feature word alone (backend_for), made once per process in
// baseline code (backend.cpp) and cached in one word as the feature word is: constant
// initialised to "unknown", filled on first use with relaxed atomics, so no lock, no constructor
// and no guarded local; threads racing on the first use each compute the same record. Reading it
// is one load, inlined where a room asks. No setting or environment variable takes part.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/common/cpu_features.hpp"

namespace des_alg {

// Key derivation (derivation/): the gathers, or the bit-field tables every CPU has.
enum class DerivationPath : std::uint8_t { tables, avx2, avx512, neon };
// The engine's round-key masks (bitslice/round_key_masks_*.cpp): from the key's bits, from the
// gathered schedule with AVX2, or by NEON's table lookups.
enum class MaskPath : std::uint8_t { key_bits, avx2, neon };
// The engine's dispatch chain (bitslice/dispatch.cpp), named by its widest variant.
enum class ChainPath : std::uint8_t { sse2, avx, avx2, avx512f, avx512vl, neon, neon_sha3 };
// Short runs through byte planes (byte_slice/), where the CPU has their instructions.
enum class ByteSlicePath : std::uint8_t { none, vbmi, avx2, neon };
// The stack scrubs' stores (common/stack_scrub*.cpp): 16 or 32 bytes at a time.
enum class ScrubPath : std::uint8_t { sse2, avx, neon };
// What the register clearers clear (common/clear_registers.hpp): SSE's 16 registers (legacy
// encoding), AVX's (VEX zeroing, which clears every width), AVX-512's 32 and mask registers, or
// NEON's.
enum class RegisterFile : std::uint8_t { sse2, avx, avx512, neon };

struct Backend {
  DerivationPath derivation;
  MaskPath masks;
  ChainPath chain;
  ByteSlicePath byte_slice;
  ScrubPath scrub;
  RegisterFile registers;
  std::uint8_t unused[2]; // zero: the record fills one word, which is never all ones
};
static_assert(sizeof(Backend) == sizeof(std::uint64_t), "the record is one word");

// A path of one room: its name (what tests and benchmarks print) and the instruction sets it
// needs. Each room's list runs widest first; the record takes the first the CPU has.
template <typename Path> struct PathInfo {
  Path path;
  const char* name;
  std::uint64_t needs;
};

#if defined(__x86_64__)
inline constexpr std::uint64_t cpu_avx512_byte_planes =
    cpu_avx512f | cpu_avx512vl | cpu_avx512bw | cpu_avx512vbmi | cpu_gfni;

inline constexpr PathInfo<DerivationPath> derivation_paths[] = {
#ifndef DES_ALG_MEMORY_SANITIZED // which does not follow the bit shuffle; it runs the AVX2 path
    {DerivationPath::avx512, "avx512-bitalg", cpu_avx512f | cpu_avx512bw | cpu_avx512bitalg},
#endif
    {DerivationPath::avx2, "avx2", cpu_avx2},
    {DerivationPath::tables, "tables", 0}};
inline constexpr PathInfo<MaskPath> mask_paths[] = {{MaskPath::avx2, "avx2", cpu_avx2},
                                                    {MaskPath::key_bits, "key-bits", 0}};
inline constexpr PathInfo<ChainPath> chain_paths[] = {
    {ChainPath::avx512vl, "avx512vl", cpu_avx512f | cpu_avx512vl},
    {ChainPath::avx512f, "avx512f", cpu_avx512f},
    {ChainPath::avx2, "avx2", cpu_avx2},
    {ChainPath::avx, "avx", cpu_avx},
    {ChainPath::sse2, "sse2", 0}};
inline constexpr PathInfo<ByteSlicePath> byte_slice_paths[] = {
#ifndef DES_ALG_MEMORY_SANITIZED
    // MemorySanitizer reports GF2P8AFFINEQB and VPERMI2B on any poisoned operand; its build,
    // which checks the engine's runs with key and data poisoned, leaves these runs to the engine.
    {ByteSlicePath::vbmi, "avx512-vbmi-gfni", cpu_avx512_byte_planes},
#endif
    {ByteSlicePath::avx2, "avx2", cpu_avx2},
    {ByteSlicePath::none, "none", 0}};
inline constexpr PathInfo<ScrubPath> scrub_paths[] = {
#ifndef DES_ALG_MEMORY_SANITIZED // whose instrumented stores into the AVX form faulted
    {ScrubPath::avx, "avx", cpu_avx},
#endif
    {ScrubPath::sse2, "sse2", 0}};
inline constexpr PathInfo<RegisterFile> register_files[] = {
    {RegisterFile::avx512, "avx512", cpu_avx512f},
    {RegisterFile::avx, "avx", cpu_avx},
    {RegisterFile::sse2, "sse2", 0}};
#elif defined(__aarch64__)
inline constexpr PathInfo<DerivationPath> derivation_paths[] = {
    {DerivationPath::neon, "neon", 0}, {DerivationPath::tables, "tables", 0}};
inline constexpr PathInfo<MaskPath> mask_paths[] = {{MaskPath::neon, "neon", 0}};
inline constexpr PathInfo<ChainPath> chain_paths[] = {{ChainPath::neon_sha3, "neon-sha3", cpu_sha3},
                                                      {ChainPath::neon, "neon", 0}};
inline constexpr PathInfo<ByteSlicePath> byte_slice_paths[] = {{ByteSlicePath::neon, "neon", 0}};
inline constexpr PathInfo<ScrubPath> scrub_paths[] = {{ScrubPath::neon, "neon", 0}};
inline constexpr PathInfo<RegisterFile> register_files[] = {{RegisterFile::neon, "neon", 0}};
#endif

// Whether a CPU with `features` runs `p`.
template <typename Path>
__attribute__((always_inline)) constexpr bool runs(const PathInfo<Path>& p,
                                                   std::uint64_t features) {
  return (features & p.needs) == p.needs;
}

// Everything here is inlined into its caller, as cpu_features() is: no out-of-line copy built
// for a wider instruction set can be the one a baseline caller runs.

// The first path of `list` a CPU with `features` runs (the last needs nothing).
template <typename Path, std::size_t N>
__attribute__((always_inline)) constexpr Path first_runnable(const PathInfo<Path> (&list)[N],
                                                             std::uint64_t features) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (runs(list[i], features)) {
      return list[i].path;
    }
  }
  return list[N - 1].path;
}

// The name of `path` in `list`.
template <typename Path, std::size_t N>
__attribute__((always_inline)) constexpr const char* name_of(const PathInfo<Path> (&list)[N],
                                                             Path path) {
  for (const PathInfo<Path>& p : list) {
    if (p.path == path) {
      return p.name;
    }
  }
  return "?";
}

// The record for a CPU with `features`: what the library runs there.
__attribute__((always_inline)) constexpr Backend backend_for(std::uint64_t features) {
  return {first_runnable(derivation_paths, features),
          first_runnable(mask_paths, features),
          first_runnable(chain_paths, features),
          first_runnable(byte_slice_paths, features),
          first_runnable(scrub_paths, features),
          first_runnable(register_files, features),
          {0, 0}};
}

inline constexpr std::uint64_t backend_unknown = ~std::uint64_t{0};

namespace backend_detail {
extern std::atomic<std::uint64_t> record;
// Makes this CPU's record from the feature word, stores it in `record` and returns it.
std::uint64_t make_record();
} // namespace backend_detail

// This CPU's record.
__attribute__((always_inline)) inline Backend backend() {
  std::uint64_t word = backend_detail::record.load(std::memory_order_relaxed);
  if (__builtin_expect(word == backend_unknown, 0)) {
    word = backend_detail::make_record();
  }
  Backend b;
  std::memcpy(&b, &word, sizeof b);
  return b;
}

} // namespace des_alg
