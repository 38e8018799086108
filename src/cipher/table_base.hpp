// Addressing static data on arm64. Its loads take a base register plus a scaled index, with no
// constant offset on top, so when several tables live in one object, GCC computes base + offset
// again for every lookup (three instructions where two do); for atomics it even rebuilds a
// global's address for every access. Handing the address through an empty asm makes it an
// opaque value the compiler keeps in a register of its own. Elsewhere (x86-64 addresses
// base + index x scale + offset in one instruction) it does nothing.
#pragma once

namespace des_alg {

template <typename T> inline T* in_own_register(T* table) {
#if defined(__aarch64__)
  __asm__("" : "+r"(table));
#endif
  return table;
}

} // namespace des_alg
