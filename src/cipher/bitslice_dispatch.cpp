// Choosing the bitsliced variant: the widest the CPU runs, found once. No setting or environment
// variable takes part.
#include "bitslice_variants.hpp"

namespace des_alg {
namespace {

const BitsliceVariant* const* find_runnable() {
#if defined(__x86_64__)
  static const BitsliceVariant* const all[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_128,
                                               nullptr};
  static const BitsliceVariant* const no512[] = {&bitslice_avx2, &bitslice_128, nullptr};
  static const BitsliceVariant* const base[] = {&bitslice_128, nullptr};
  if (__builtin_cpu_supports("avx512f")) {
    return all;
  }
  return __builtin_cpu_supports("avx2") ? no512 : base;
#else
  static const BitsliceVariant* const base[] = {&bitslice_128, nullptr};
  return base;
#endif
}

} // namespace

const BitsliceVariant* const* runnable_bitslice_variants() {
  static const BitsliceVariant* const* const runnable = find_runnable();
  return runnable;
}

const BitsliceVariant& best_bitslice_variant() { return *runnable_bitslice_variants()[0]; }

} // namespace des_alg
