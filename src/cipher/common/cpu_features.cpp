// The CPU probe: CPUID and XGETBV on x86-64, the kernel's AT_HWCAP on arm64. Built for the
// baseline instruction set, since it runs before anything knows what the CPU has.
#include "cipher/common/cpu_features.hpp"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace des_alg {
namespace cpu_detail {

// Constant-initialised: nothing runs at load.
std::atomic<std::uint64_t> feature_word{cpu_features_unknown};

namespace {

#if defined(__x86_64__)
struct Cpuid {
  std::uint32_t eax, ebx, ecx, edx;
};

Cpuid cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  Cpuid r;
  __asm__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

// The register state the operating system saves on a context switch (XCR0); only valid where
// CPUID reports OSXSAVE.
std::uint64_t saved_state() {
  std::uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

constexpr std::uint32_t bit(unsigned n) { return std::uint32_t{1} << n; }

// XCR0: SSE and AVX state (XMM, YMM upper halves); AVX-512's opmask and ZMM state on top.
constexpr std::uint64_t ymm_state = 0x6;
constexpr std::uint64_t zmm_state = ymm_state | 0xe0;

std::uint64_t features_of_this_cpu() {
  const std::uint32_t max_leaf = cpuid(0, 0).eax;
  const Cpuid l1 = cpuid(1, 0);
  const Cpuid l7 = max_leaf >= 7 ? cpuid(7, 0) : Cpuid{};
  std::uint64_t f = (l7.ecx & bit(8)) != 0 ? cpu_gfni : 0; // its SSE form needs no saved state
  // Without OSXSAVE the operating system saves no register state beyond SSE's.
  const std::uint64_t state = (l1.ecx & bit(27)) != 0 ? saved_state() : 0;
  if ((state & ymm_state) != ymm_state || (l1.ecx & bit(28)) == 0) {
    return f;
  }
  f |= cpu_avx;
  if ((l7.ebx & bit(5)) != 0) {
    f |= cpu_avx2;
  }
  if ((state & zmm_state) == zmm_state && (l7.ebx & bit(16)) != 0) {
    f |= cpu_avx512f;
    if ((l7.ebx & bit(31)) != 0) {
      f |= cpu_avx512vl;
    }
    if ((l7.ebx & bit(30)) != 0) {
      f |= cpu_avx512bw;
    }
    if ((l7.ecx & bit(1)) != 0) {
      f |= cpu_avx512vbmi;
    }
    if ((l7.ecx & bit(12)) != 0) {
      f |= cpu_avx512bitalg;
    }
  }
  return f;
}
#elif defined(__aarch64__)
std::uint64_t features_of_this_cpu() {
  return (getauxval(AT_HWCAP) & HWCAP_SHA3) != 0 ? cpu_sha3 : 0;
}
#else
std::uint64_t features_of_this_cpu() { return 0; }
#endif

} // namespace

// Out of line and cold: it runs once per process (or once per racing thread).
__attribute__((noinline, cold)) std::uint64_t probe_cpu_features() {
  const std::uint64_t f = features_of_this_cpu();
  feature_word.store(f, std::memory_order_relaxed);
  return f;
}

} // namespace cpu_detail
} // namespace des_alg
