// The bitsliced variants' dispatch chains: for each chain path of the backend record, the best
// variant of that CPU class for each batch size, and its threshold.
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"

namespace des_alg {
namespace {

#if defined(__x86_64__)
// Order matters: run_engine gives each entry in turn the whole batches that still fit, then pads
// the rest for the last entry before nullptr, so the widest comes first and the narrowest last.
// One set of masks, made for the first entry's form, serves the whole chain.
const BitsliceVariant* const avx512vl[] = {&bitslice_avx512, &bitslice_avx512vl_256,
                                           &bitslice_avx512vl_128, nullptr};
// The 256- and 128-bit steps are AVX2 and AVX variants because AVX-512 instructions on those
// widths need the VL extension.
const BitsliceVariant* const avx512f[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_avx_128,
                                          nullptr};
const BitsliceVariant* const avx2[] = {&bitslice_avx2, &bitslice_avx_128, nullptr};
const BitsliceVariant* const avx[] = {&bitslice_avx_128, nullptr};
// Not a chain to dispatch on: the list is fixed at build time, so it can name variants the running
// CPU cannot execute.
const BitsliceVariant* const every[] = {
    &bitslice_avx512, &bitslice_avx512vl_256, &bitslice_avx512vl_128,
    &bitslice_avx2,   &bitslice_avx_128,      &bitslice_128,
    nullptr};
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_sse2;
#else
constexpr std::size_t baseline_min_blocks = bitslice_tuning::min_blocks_neon;
#if defined(__aarch64__)
// Stands alone because the SHA3 form's masks differ in complemented bits and in layout, so a
// variant of another form could not share them.
const BitsliceVariant* const neon_sha3[] = {&bitslice_neon_sha3, nullptr};
const BitsliceVariant* const every[] = {&bitslice_neon_sha3, &bitslice_128, nullptr};
#else
const BitsliceVariant* const every[] = {&bitslice_128, nullptr};
#endif
#endif
const BitsliceVariant* const baseline[] = {&bitslice_128, nullptr};

} // namespace

const BitsliceVariant* const* chain_of(ChainPath path) {
  switch (path) {
#if defined(__x86_64__)
  case ChainPath::avx512vl:
    return avx512vl;
  case ChainPath::avx512f:
    return avx512f;
  case ChainPath::avx2:
    return avx2;
  case ChainPath::avx:
    return avx;
#elif defined(__aarch64__)
  case ChainPath::neon_sha3:
    return neon_sha3;
#endif
  // Paths without a case in this build land here, so the result is never null and has a first
  // entry, which run_engine dereferences unchecked.
  default:
    return baseline;
  }
}

// Asked on every des_enc/des_dec call.
std::size_t chain_min_blocks(ChainPath path) {
#if defined(__x86_64__)
  // The other x86-64 paths, avx512f included, share the SSE2 threshold.
  if (path == ChainPath::avx512vl) {
    return bitslice_tuning::min_blocks_avx512vl;
  }
#endif
  static_cast<void>(path);
  return baseline_min_blocks;
}

const BitsliceVariant* const* every_variant() { return every; }

} // namespace des_alg
