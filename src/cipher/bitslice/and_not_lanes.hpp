// The lane type x86-64's two-input circuits run on: every `~a & b` of a circuit one AND-NOT
// (PANDN, VPANDN). On plain vector types the compilers rewrite the circuits' AND-NOTs: a
// complement of an AND-NOT becomes an OR with a complemented operand (~(~a & b) = a | ~b), and
// GCC computes a complement that two AND-NOTs share once and ANDs it in; x86-64 has neither
// OR-NOT nor NOT, so each such complement costs an XOR with all-ones. Here an AND-NOT is opaque
// to them: GCC's intrinsic is a builtin it does not look into, and clang's result passes an
// empty asm (not under MemorySanitizer, whose build may keep the NOTs).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "cipher/common/compiler.hpp"

namespace des_alg {
namespace {
namespace bitslice {

template <typename L> __attribute__((always_inline)) inline L and_not(const L& a, const L& b) {
  L out;
  if constexpr (sizeof(L) == 32) {
    __m256i x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    const __m256i r = _mm256_andnot_si256(x, y);
    std::memcpy(&out, &r, sizeof out);
  } else {
    static_assert(sizeof(L) == 16, "128- or 256-bit lanes");
    __m128i x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    const __m128i r = _mm_andnot_si128(x, y);
    std::memcpy(&out, &r, sizeof out);
  }
#if defined(__clang__) && !defined(DES_ALG_MEMORY_SANITIZED) // which takes an asm operand for a use
  __asm__("" : "+x"(out));
#endif
  return out;
}

// A lane whose complement is only ever the first operand of an AND: what the two-input
// circuits do with one (a complement used otherwise does not compile).
template <typename L> struct AndNotLane {
  L v;
  struct Complement {
    L v;
  };
  friend Complement operator~(const AndNotLane& a) { return {a.v}; }
  friend AndNotLane operator&(const Complement& a, const AndNotLane& b) {
    return {and_not(a.v, b.v)};
  }
  friend AndNotLane operator&(const AndNotLane& a, const AndNotLane& b) { return {a.v & b.v}; }
  friend AndNotLane operator|(const AndNotLane& a, const AndNotLane& b) { return {a.v | b.v}; }
  friend AndNotLane operator^(const AndNotLane& a, const AndNotLane& b) { return {a.v ^ b.v}; }
};

} // namespace bitslice
} // namespace
} // namespace des_alg
