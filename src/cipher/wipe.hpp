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

} // namespace des_alg
