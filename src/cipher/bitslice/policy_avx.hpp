// The bitsliced transform's policies for AVX (128-bit lanes in VEX's three-operand form) and AVX2
// (256-bit lanes): the transpose's steps of whole bytes or wider as unpacks, narrower ones by
// shifts, and each round-key mask broadcast from memory in one instruction.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "cipher/bitslice/and_not_lanes.hpp"
#include "cipher/bitslice/planes.hpp"
#include "cipher/bitslice/x86_rounds.hpp"

namespace des_alg {
namespace {
namespace bitslice {

// The mask in slot e as a lane: its 32 bits in every 32-bit unit.
template <typename L, unsigned e> inline L broadcast_key(const KeyWord (&key)[48]) {
  L out;
  using Units = typename VectorOf<std::uint32_t, sizeof(L)>::type;
  const Units units = Units{} + key[e];
  std::memcpy(&out, &units, sizeof out);
  return out;
}

// AVX's policy as the compilers run its circuits (AvxPolicy adds the generated rounds).
struct AvxCircuits : PolicyDefaults {
  template <typename L> using GateLane = AndNotLane<L>;
  static constexpr const unsigned char (&sbox_order)[8] = sbox_order_x86;

  template <typename L> static constexpr bool transposes_bytes_by_unpacks = true;
  template <unsigned J, typename Ops, typename L> static void exchange(L& lo, L& hi) {
    exchange_by_shifts<J>(lo, hi);
  }

  // AVX has no integer broadcast (GCC would make it VMOVD and VPSHUFD), but VBROADCASTSS moves
  // the 32 bits as they are. The masks are only read here, so their type does not matter.
  template <typename L, unsigned e> static L key_lane(const KeyWord (&key)[48]) {
    static_assert(sizeof(L) == 16, "AVX's variant has 128-bit lanes");
    L out;
    const __m128i lane =
        _mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float*>(&key[e])));
    std::memcpy(&out, &lane, sizeof out);
    return out;
  }
};
using AvxPolicy =
    WithGeneratedRounds<AvxCircuits, 16, x86_rounds::avx_copies, x86_rounds::rounds_avx>;

// VPBROADCASTD from memory, and the generated rounds on 256-bit lanes.
struct Avx2Circuits : AvxCircuits {
  template <typename L, unsigned e> static L key_lane(const KeyWord (&key)[48]) {
    return broadcast_key<L, e>(key);
  }
};
using Avx2Policy =
    WithGeneratedRounds<Avx2Circuits, 32, x86_rounds::avx2_copies, x86_rounds::rounds_avx2>;

} // namespace bitslice
} // namespace
} // namespace des_alg
