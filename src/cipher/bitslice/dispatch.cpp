// Choosing the bitsliced variants: the dispatch chain is the best this CPU runs for each batch
// size, read from the CPU's feature word. No setting or environment variable takes part.
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/cpu_features.hpp"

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
const BitsliceVariant* const every_avx512vl[] = {
    &bitslice_avx512, &bitslice_avx512vl_256, &bitslice_avx512vl_128,
    &bitslice_avx2,   &bitslice_avx_128,      &bitslice_128,
    nullptr};
const BitsliceVariant* const every_avx512f[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_avx_128,
                                                &bitslice_128, nullptr};
const BitsliceVariant* const every_avx2[] = {&bitslice_avx2, &bitslice_avx_128, &bitslice_128,
                                             nullptr};
const BitsliceVariant* const every_avx[] = {&bitslice_avx_128, &bitslice_128, nullptr};
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_sse2;
#else
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_neon;
#if defined(__aarch64__)
const BitsliceVariant* const neon_sha3[] = {&bitslice_neon_sha3, nullptr};
const BitsliceVariant* const every_neon_sha3[] = {&bitslice_neon_sha3, &bitslice_128, nullptr};
#endif
#endif
const BitsliceVariant* const baseline[] = {&bitslice_128, nullptr};

Chain find_chain() {
#if defined(__x86_64__)
  if (cpu_has(cpu_avx512f | cpu_avx512vl)) {
    return {avx512vl, bitslice_tuning::min_blocks_avx512vl};
  }
  if (cpu_has(cpu_avx512f)) {
    return {avx512f, baseline_min_blocks};
  }
  if (cpu_has(cpu_avx2)) {
    return {avx2, baseline_min_blocks};
  }
  if (cpu_has(cpu_avx)) {
    return {avx, baseline_min_blocks};
  }
#elif defined(__aarch64__)
  if (cpu_has(cpu_sha3)) {
    return {neon_sha3, baseline_min_blocks};
  }
#endif
  return {baseline, baseline_min_blocks};
}

} // namespace

const BitsliceVariant* const* dispatch_chain() { return find_chain().variants; }

// Asked on every des_enc/des_dec call: a few tests of the feature word.
std::size_t dispatch_chain_min_blocks() { return find_chain().min_blocks; }

const BitsliceVariant* const* cpu_variants() {
#if defined(__x86_64__)
  if (cpu_has(cpu_avx512f)) {
    return cpu_has(cpu_avx512vl) ? every_avx512vl : every_avx512f;
  }
  if (cpu_has(cpu_avx2)) {
    return every_avx2;
  }
  if (cpu_has(cpu_avx)) {
    return every_avx;
  }
#elif defined(__aarch64__)
  if (cpu_has(cpu_sha3)) {
    return every_neon_sha3;
  }
#endif
  return find_chain().variants;
}

} // namespace des_alg
