// Clearing the dead stack that key handling leaves behind. Wiping named buffers is not enough:
// the compiler spills key-dependent temporaries into the frames of the functions that derive and
// use a schedule. An entry point therefore does that work in a function of its own that is never
// inlined, and on its return calls scrub_stack(), whose frame lies over the dead frames and
// overwrites them.
#pragma once

#include <cstddef>

#include "cipher/common/backend.hpp"
#include "cipher/common/compiler.hpp"

namespace des_alg {

// Covers the deepest frames below an entry point that key handling uses (checked by the
// residue test, which finds no key bit in the stack below a caller): no deeper than those
// frames, since every call pays for it.
inline constexpr std::size_t scrub_bytes = 512;

void scrub_stack();

// The same for deeper work (the bitsliced transform's frames): clears `bytes` (at most
// deep_scrub_bytes) below the caller.
inline constexpr std::size_t deep_scrub_bytes = 32768;
void scrub_stack_deep_baseline(std::size_t bytes);
#if defined(__x86_64__)
// The same with 32-byte stores, built for AVX (stack_scrub_avx.cpp): the record's scrub path on
// CPUs with AVX. scrub_stack_avx is scrub_stack's.
void scrub_stack_deep_avx(std::size_t bytes);
void scrub_stack_avx();
#endif
// Inlined, so that the scrub's frame lies directly below the caller's.
__attribute__((always_inline)) inline void scrub_stack_deep(std::size_t bytes) {
#if defined(__x86_64__)
  if (backend().scrub == ScrubPath::avx) {
    scrub_stack_deep_avx(bytes);
    return;
  }
#endif
  scrub_stack_deep_baseline(bytes);
}

} // namespace des_alg
