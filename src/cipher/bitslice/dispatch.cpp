// Choosing the bitsliced variant: the widest the CPU runs, found on first use and kept. No
// setting or environment variable takes part.
#include <atomic>

#include "cipher/bitslice/variants.hpp"

namespace des_alg {
namespace {

#if defined(__x86_64__)
const BitsliceVariant* const avx512vl[] = {&bitslice_avx512, &bitslice_avx512vl_256,
                                           &bitslice_avx512vl_128, nullptr};
const BitsliceVariant* const all_x86[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_128, nullptr};
const BitsliceVariant* const without_avx512[] = {&bitslice_avx2, &bitslice_128, nullptr};
// What tests and benchmarks compare on CPUs with AVX-512.
const BitsliceVariant* const supported_vl[] = {&bitslice_avx512,       &bitslice_avx512vl_256,
                                               &bitslice_avx512vl_128, &bitslice_avx2,
                                               &bitslice_128,          nullptr};
const BitsliceVariant* const supported_512[] = {&bitslice_avx512, &bitslice_avx2, &bitslice_128,
                                                nullptr};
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

// Every thread that finds them unset computes the same answers, so plain atomics suffice (a
// function-local static would bring in the C++ runtime's guard functions).
std::atomic<const BitsliceVariant* const*> runnable{nullptr};
std::atomic<std::size_t> engine_from{0};

const BitsliceVariant* const* find_supported() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    return __builtin_cpu_supports("avx512vl") ? supported_vl : supported_512;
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

// Asked on every des_enc/des_dec call, so kept once found.
std::size_t bitslice_engine_from() {
  std::size_t n = engine_from.load(std::memory_order_relaxed);
  if (n == 0) {
    const BitsliceVariant* const* v = runnable_bitslice_variants();
    while (v[1] != nullptr) {
      ++v;
    }
    n = (*v)->engine_from;
    engine_from.store(n, std::memory_order_relaxed);
  }
  return n;
}

} // namespace des_alg
