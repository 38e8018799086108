// What this CPU runs beyond the baseline instruction set, asked in one place (cpu_features.cpp)
// and kept in one word: every room that has code for a wider instruction set tests its bits here.
//
// The word starts unknown and is filled on first use by whichever thread gets there first; two
// threads racing both compute the same value, so a relaxed load and store suffice. No lock, no
// constructor at load and no guarded local: a signal handler may be the first caller.
#pragma once

#include <atomic>
#include <cstdint>

namespace des_alg {

// Instruction sets, one bit each. On x86-64 AVX's and AVX-512's count only where the operating
// system also saves their registers (XCR0), as code using them needs; GFNI is the CPU's alone
// (its wider forms come with AVX or AVX-512, which callers ask for too).
#if defined(__x86_64__)
inline constexpr std::uint64_t cpu_avx = 1U << 0;
inline constexpr std::uint64_t cpu_avx2 = 1U << 1;
inline constexpr std::uint64_t cpu_avx512f = 1U << 2;
inline constexpr std::uint64_t cpu_avx512vl = 1U << 3;
inline constexpr std::uint64_t cpu_avx512bw = 1U << 4;
inline constexpr std::uint64_t cpu_avx512vbmi = 1U << 5;
inline constexpr std::uint64_t cpu_avx512bitalg = 1U << 6;
inline constexpr std::uint64_t cpu_gfni = 1U << 7;
#elif defined(__aarch64__)
inline constexpr std::uint64_t cpu_sha3 = 1U << 0; // EOR3, BCAX (NEON itself is the baseline)
#endif

// The word before the first probe; no CPU's features are ever all of its bits.
inline constexpr std::uint64_t cpu_features_unknown = ~std::uint64_t{0};

namespace cpu_detail {
extern std::atomic<std::uint64_t> feature_word;
// Asks the CPU (and on arm64 the kernel), stores the answer in feature_word and returns it.
std::uint64_t probe_cpu_features();
} // namespace cpu_detail

// Inlined into code of every instruction set: no out-of-line copy built for a wider one can be
// the one a baseline caller runs.
__attribute__((always_inline)) inline std::uint64_t cpu_features() {
  const std::uint64_t word = cpu_detail::feature_word.load(std::memory_order_relaxed);
  if (__builtin_expect(word != cpu_features_unknown, 1)) {
    return word;
  }
  return cpu_detail::probe_cpu_features();
}

// Whether the CPU has every instruction set in `features`.
__attribute__((always_inline)) inline bool cpu_has(std::uint64_t features) {
  return (cpu_features() & features) == features;
}

} // namespace des_alg
