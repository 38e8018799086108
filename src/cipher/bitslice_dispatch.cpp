// Choosing the bitsliced variant: the widest the CPU runs, found on first use and kept. No
// setting or environment variable takes part.
#include <atomic>

#include "bitslice_variants.hpp"

namespace des_alg {
namespace {

#if defined(__x86_64__)
const BitsliceVariant* const avx512vl[] = {&bitslice_avx512, &bitslice_avx512vl_256,
                                           &bitslice_avx512vl_128, nullptr};
const BitsliceVariant* const all_x86[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_128, nullptr};
const BitsliceVariant* const without_avx512[] = {&bitslice_avx2, &bitslice_128, nullptr};
#endif
const BitsliceVariant* const baseline[] = {&bitslice_128, nullptr};

const BitsliceVariant* const* find_runnable() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    return avx512vl;
  }
  if (__builtin_cpu_supports("avx512f")) {
    return all_x86;
  }
  if (__builtin_cpu_supports("avx2")) {
    return without_avx512;
  }
#endif
  return baseline;
}

// Every thread that finds it unset computes the same answer, so a plain atomic suffices (a
// function-local static would bring in the C++ runtime's guard functions).
std::atomic<const BitsliceVariant* const*> runnable{nullptr};

const BitsliceVariant* const* find_supported() {
#if defined(__x86_64__)
  static const BitsliceVariant* const with_vl[] = {&bitslice_avx512,       &bitslice_avx512vl_256,
                                                   &bitslice_avx512vl_128, &bitslice_avx2,
                                                   &bitslice_128,          nullptr};
  static const BitsliceVariant* const with_512[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_128,
                                                    nullptr};
  if (__builtin_cpu_supports("avx512f")) {
    return __builtin_cpu_supports("avx512vl") ? with_vl : with_512;
  }
#endif
  return find_runnable();
}

} // namespace

const BitsliceVariant* const* supported_bitslice_variants() { return find_supported(); }

const BitsliceVariant* const* runnable_bitslice_variants() {
  const BitsliceVariant* const* r = runnable.load(std::memory_order_relaxed);
  if (r == nullptr) {
    r = find_runnable();
    runnable.store(r, std::memory_order_relaxed);
  }
  return r;
}

const BitsliceVariant& best_bitslice_variant() { return *runnable_bitslice_variants()[0]; }

std::size_t bitslice_engine_from() {
  const BitsliceVariant* const* v = runnable_bitslice_variants();
  while (v[1] != nullptr) {
    ++v;
  }
  return (*v)->engine_from;
}

} // namespace des_alg
