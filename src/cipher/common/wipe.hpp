// Clearing key material before its storage goes out of scope.
#pragma once

#include <cstddef>
#include <cstring>

namespace des_alg {

// The empty asm makes the zeroed memory observable, so the optimiser cannot drop the memset as a
// dead store.
inline void wipe(void* p, std::size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// A schedule-sized array: plain volatile stores, cheaper than a string instruction or a call for
// a few hundred bytes, and never elided.
template <std::size_t N> inline void wipe(unsigned long (&words)[N]) {
  volatile unsigned long* p = words;
  for (std::size_t i = 0; i < N; ++i) {
    p[i] = 0;
  }
}

} // namespace des_alg
