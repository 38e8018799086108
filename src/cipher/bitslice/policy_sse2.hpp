// The bitsliced transform's policy for SSE2, x86-64's baseline (128-bit lanes, two-operand
// instructions): exchanges by shifts, and each round-key mask loaded with the aligned four it is
// among and shuffled to every unit (SSE2 has no broadcast from memory).
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "cipher/bitslice/and_not_lanes.hpp"
#include "cipher/bitslice/planes.hpp"
#include "cipher/bitslice/x86_rounds.hpp"

namespace des_alg {
namespace {
namespace bitslice {

// SSE2's policy as the compilers run its circuits (Sse2Policy adds the generated rounds).
struct Sse2Circuits : PolicyDefaults {
  template <typename L> using GateLane = AndNotLane<L>;
  static constexpr const unsigned char (&sbox_order)[8] = sbox_order_x86;

  template <typename L> static constexpr bool transposes_bytes_by_unpacks = true;
  template <unsigned J, typename Ops, typename L> static void exchange(L& lo, L& hi) {
    exchange_by_shifts<J>(lo, hi);
  }

  // The mask in slot e as a lane: one PSHUFD of the 16-byte aligned four it is in (the masks
  // are aligned for it).
  template <typename L, unsigned e> static L key_lane(const KeyWord (&key)[48]) {
    static_assert(sizeof(L) == 16, "SSE2 lanes");
    L out;
    const __m128i four = _mm_load_si128(reinterpret_cast<const __m128i*>(&key[e & ~3U]));
    const __m128i lane = _mm_shuffle_epi32(four, 0x55 * (e % 4));
    std::memcpy(&out, &lane, sizeof out);
    return out;
  }
};

using Sse2Policy =
    WithGeneratedRounds<Sse2Circuits, 16, x86_rounds::sse2_copies, x86_rounds::rounds_sse2>;

} // namespace bitslice
} // namespace
} // namespace des_alg
