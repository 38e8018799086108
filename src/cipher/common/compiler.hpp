// Compiler hints every room uses: keeping a function out of line, a table's base address in a
// register of its own, and which sanitizer a build runs under.
#pragma once

// A function that must keep a frame of its own (so that the stack scrub after it lies over its
// frame): never inlined, and with GCC never cloned either.
#if defined(__clang__)
#define DES_ALG_NOINLINE __attribute__((noinline))
#else
#define DES_ALG_NOINLINE __attribute__((noinline, noclone))
#endif

#if defined(__SANITIZE_THREAD__)
#define DES_ALG_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DES_ALG_THREAD_SANITIZED 1
#endif
#endif

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define DES_ALG_MEMORY_SANITIZED 1
#endif
#endif

namespace des_alg {

// Addressing static data on arm64. Its loads take a base register plus a scaled index, with no
// constant offset on top, so when several tables live in one object, GCC computes base + offset
// again for every lookup (three instructions where two do); for atomics it even rebuilds a
// global's address for every access. Handing the address through an empty asm makes it an
// opaque value the compiler keeps in a register of its own. Elsewhere (x86-64 addresses
// base + index x scale + offset in one instruction) it does nothing.
template <typename T> inline T* in_own_register(T* table) {
#if defined(__aarch64__)
  __asm__("" : "+r"(table));
#endif
  return table;
}

} // namespace des_alg
