// The bitsliced transform's policy for AVX-512 (512-bit lanes, and with AVX-512VL 256- and
// 128-bit ones), whose circuits are ternary logic: the transpose's steps of whole bytes or wider
// as AVX's unpacks where the lanes allow, its exchanges as two ternary selects; each round-key mask
// the XOR's broadcast operand; and, with 32 vector registers, the planes S-boxes share kept.
#pragma once

#include <immintrin.h>

#include "cipher/bitslice/planes.hpp"
#include "cipher/bitslice/policy_avx.hpp"
#include "cipher/common/compiler.hpp"

namespace des_alg {
namespace {
namespace bitslice {

struct Avx512Policy : PolicyDefaults {
  static constexpr bool keeps_shared_planes = true;
  // On up to 256 bits: 512-bit byte unpacks need AVX-512BW.
  template <typename L> static constexpr bool transposes_bytes_by_unpacks = sizeof(L) <= 32;
#ifndef DES_ALG_MEMORY_SANITIZED // which takes an asm operand for a use of it
  static constexpr bool xors_broadcast_mask = true;
#endif

  template <unsigned J, typename Ops, typename L> static void exchange(L& lo, L& hi) {
    // Two selects after the shifts: four instructions. Each takes first the shifted value, which
    // dies there (VPTERNLOG overwrites its first operand; the mask would need a copy).
    const L mask = broadcast<L>(lower_halves(J));
    const L up = hi << J;
    const L down = lo >> J;
    lo = Ops::template ternary<0xb8>(up, mask, lo);   // mask ? lo : up
    hi = Ops::template ternary<0xe2>(down, mask, hi); // mask ? down : hi
  }

  template <typename L, unsigned e> static L key_lane(const KeyWord (&key)[48]) {
    return broadcast_key<L, e>(key);
  }

  // `plane` XOR `mask` with the mask as the XOR's broadcast operand, one instruction (the
  // compilers fold few of the broadcasts themselves, and a separate 32-bit broadcast of a 512-bit
  // lane costs as much as the XOR).
  template <typename L> static L xor_broadcast(const L& plane, const KeyWord& mask) {
    L out;
    if constexpr (sizeof(L) == 64) {
      __asm__("vpxord %[k]%{1to16%}, %[p], %[o]" : [o] "=v"(out) : [p] "v"(plane), [k] "m"(mask));
    } else if constexpr (sizeof(L) == 32) {
      __asm__("vpxord %[k]%{1to8%}, %[p], %[o]" : [o] "=v"(out) : [p] "v"(plane), [k] "m"(mask));
    } else {
      __asm__("vpxord %[k]%{1to4%}, %[p], %[o]" : [o] "=v"(out) : [p] "v"(plane), [k] "m"(mask));
    }
    return out;
  }
};

} // namespace bitslice
} // namespace
} // namespace des_alg
