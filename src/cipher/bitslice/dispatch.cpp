// Choosing the bitsliced variants: the dispatch chain is the best this CPU runs for each batch
// size, found on first use and kept. No setting or environment variable takes part.
#include <atomic>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"

namespace des_alg {
namespace {

struct Chain {
  const BitsliceVariant* const* variants;
  std::size_t min_blocks;
};

#if defined(__x86_64__)
const BitsliceVariant* const avx512vl[] = {&bitslice_avx512, &bitslice_avx512vl_256,
                                           &bitslice_avx512vl_128, nullptr};
const BitsliceVariant* const avx512f[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_avx_128,
                                          nullptr};
const BitsliceVariant* const avx2[] = {&bitslice_avx2, &bitslice_avx_128, nullptr};
const BitsliceVariant* const avx[] = {&bitslice_avx_128, nullptr};
// What tests and benchmarks compare on CPUs with AVX-512.
const BitsliceVariant* const cpu_avx512vl[] = {
    &bitslice_avx512, &bitslice_avx512vl_256, &bitslice_avx512vl_128,
    &bitslice_avx2,   &bitslice_avx_128,      &bitslice_128,
    nullptr};
const BitsliceVariant* const cpu_avx512f[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_avx_128,
                                              &bitslice_128, nullptr};
const BitsliceVariant* const cpu_avx2[] = {&bitslice_avx2, &bitslice_avx_128, &bitslice_128,
                                           nullptr};
const BitsliceVariant* const cpu_avx[] = {&bitslice_avx_128, &bitslice_128, nullptr};
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_sse2;
#else
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_neon;
#if defined(__aarch64__)
const BitsliceVariant* const neon_sha3[] = {&bitslice_neon_sha3, nullptr};
const BitsliceVariant* const cpu_neon_sha3[] = {&bitslice_neon_sha3, &bitslice_128, nullptr};
bool has_sha3() { return (getauxval(AT_HWCAP) & HWCAP_SHA3) != 0; }
#endif
#endif
const BitsliceVariant* const baseline[] = {&bitslice_128, nullptr};

Chain find_chain() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    return {avx512vl, bitslice_tuning::min_blocks_avx512vl};
  }
  if (__builtin_cpu_supports("avx512f")) {
    return {avx512f, baseline_min_blocks};
  }
  if (__builtin_cpu_supports("avx2")) {
    return {avx2, baseline_min_blocks};
  }
  if (__builtin_cpu_supports("avx")) {
    return {avx, baseline_min_blocks};
  }
#elif defined(__aarch64__)
  if (has_sha3()) {
    return {neon_sha3, baseline_min_blocks};
  }
#endif
  return {baseline, baseline_min_blocks};
}

// Every thread that finds them unset computes the same answers, so plain atomics suffice (a
// function-local static would bring in the C++ runtime's guard functions).
std::atomic<const BitsliceVariant* const*> chain_variants{nullptr};
std::atomic<std::size_t> chain_min_blocks{0};

} // namespace

const BitsliceVariant* const* dispatch_chain() {
  const BitsliceVariant* const* c = chain_variants.load(std::memory_order_relaxed);
  if (c == nullptr) {
    c = find_chain().variants;
    chain_variants.store(c, std::memory_order_relaxed);
  }
  return c;
}

// Asked on every des_enc/des_dec call, so kept once found.
std::size_t dispatch_chain_min_blocks() {
  std::size_t n = chain_min_blocks.load(std::memory_order_relaxed);
  if (n == 0) {
    n = find_chain().min_blocks;
    chain_min_blocks.store(n, std::memory_order_relaxed);
  }
  return n;
}

const BitsliceVariant* const* cpu_variants() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    return __builtin_cpu_supports("avx512vl") ? cpu_avx512vl : cpu_avx512f;
  }
  if (__builtin_cpu_supports("avx2")) {
    return cpu_avx2;
  }
  if (__builtin_cpu_supports("avx")) {
    return cpu_avx;
  }
#elif defined(__aarch64__)
  if (has_sha3()) {
    return cpu_neon_sha3;
  }
#endif
  return find_chain().variants;
}

} // namespace des_alg
