// IP and FP of the table path for a group of four blocks on NEON, a block a 32-bit lane: the same
// exchanges of bit groups as for one block (block_transform.hpp), where an exchange of whole
// nibbles, bytes or half-words is two shift-and-inserts. The halves go to the rounds and come
// back from them doubled, two blocks to a vector's 64-bit lanes.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace des_alg::neon_permutations {

// Bits of `a` where `mask` is set, of `b` elsewhere.
inline uint32x4_t select(std::uint32_t mask, uint32x4_t a, uint32x4_t b) {
  return vbslq_u32(vdupq_n_u32(mask), a, b);
}

template <int s> inline uint32x4_t rotate_left(uint32x4_t x) {
  return vsriq_n_u32(vshlq_n_u32(x, s), x, 32 - s);
}

inline uint32x4_t byte_swapped(uint32x4_t x) {
  return vreinterpretq_u32_u8(vrev32q_u8(vreinterpretq_u8_u32(x)));
}

// Exchanges of nibbles (bytes) and half-words (words), as the scalar steps' masks 0x0f0f0f0f and
// 0x0000ffff (0x00ff00ff) select them: `low` takes the upper part of `high`'s, `high` the lower
// part of `low`'s.
inline void exchange_nibbles(uint32x4_t& high, uint32x4_t& low) {
  const uint8x16_t h = vreinterpretq_u8_u32(high), l = vreinterpretq_u8_u32(low);
  low = vreinterpretq_u32_u8(vsriq_n_u8(l, h, 4));
  high = vreinterpretq_u32_u8(vsliq_n_u8(h, l, 4));
}
inline void exchange_bytes(uint32x4_t& high, uint32x4_t& low) {
  const uint16x8_t h = vreinterpretq_u16_u32(high), l = vreinterpretq_u16_u32(low);
  low = vreinterpretq_u32_u16(vsriq_n_u16(l, h, 8));
  high = vreinterpretq_u32_u16(vsliq_n_u16(h, l, 8));
}
inline void exchange_half_words(uint32x4_t& high, uint32x4_t& low) {
  const uint32x4_t l = low;
  low = vsriq_n_u32(low, high, 16);
  high = vsliq_n_u32(high, l, 16);
}
// Bit pairs, mask 0x33333333: `low` takes the pairs above them in `high`.
inline void exchange_bit_pairs(uint32x4_t& high, uint32x4_t& low) {
  const uint32x4_t h = high;
  high = select(0x33333333U, high, vshlq_n_u32(low, 2));
  low = select(0x33333333U, vshrq_n_u32(h, 2), low);
}
// Single bits, mask 0xaaaaaaaa, between the two in place.
inline void exchange_bits(uint32x4_t& a, uint32x4_t& b) {
  const uint32x4_t t = a;
  a = select(0xaaaaaaaaU, b, a);
  b = select(0xaaaaaaaaU, t, b);
}

// x's four lanes doubled, two to a vector.
inline void doubled_lanes(uint32x4_t x, std::uint64_t (&out)[4]) {
  const uint32x4_t rotated = vsriq_n_u32(vshlq_n_u32(x, 28), x, 4);
  const uint64x2_t low = vreinterpretq_u64_u32(vzip1q_u32(rotated, x));
  const uint64x2_t high = vreinterpretq_u64_u32(vzip2q_u32(rotated, x));
  out[0] = vgetq_lane_u64(low, 0);
  out[1] = vgetq_lane_u64(low, 1);
  out[2] = vgetq_lane_u64(high, 0);
  out[3] = vgetq_lane_u64(high, 1);
}

// Four doubled halves as they are (their upper words), a lane each.
inline uint32x4_t upper_words(const std::uint64_t (&h)[4]) {
  const uint64x2_t a = vcombine_u64(vcreate_u64(h[0]), vcreate_u64(h[1]));
  const uint64x2_t b = vcombine_u64(vcreate_u64(h[2]), vcreate_u64(h[3]));
  return vuzp2q_u32(vreinterpretq_u32_u64(a), vreinterpretq_u32_u64(b));
}

// The four blocks at `p` through IP, doubled: L0 and R0, each rotated left by one (as
// initial_permutation's steps, in its order).
inline void initial_permutation4(const unsigned char* p, std::uint64_t (&left)[4],
                                 std::uint64_t (&right)[4]) {
  const uint32x4x2_t words = vld2q_u32(reinterpret_cast<const std::uint32_t*>(p));
  uint32x4_t l = byte_swapped(words.val[0]);
  uint32x4_t r = byte_swapped(words.val[1]);
  exchange_nibbles(l, r);
  exchange_half_words(l, r);
  exchange_bit_pairs(r, l);
  exchange_bytes(r, l);
  r = rotate_left<1>(r);
  exchange_bits(l, r);
  doubled_lanes(rotate_left<1>(l), left);
  doubled_lanes(r, right);
}

// L16 and R16, the upper words of the doubled halves, through FP to the four blocks at `p` (as
// final_permutation's steps).
inline void final_permutation4(const std::uint64_t (&left)[4], const std::uint64_t (&right)[4],
                               unsigned char* p) {
  uint32x4_t l = upper_words(left);
  uint32x4_t r = rotate_left<31>(upper_words(right));
  exchange_bits(l, r);
  l = rotate_left<31>(l);
  exchange_bytes(l, r);
  exchange_bit_pairs(l, r);
  exchange_half_words(r, l);
  exchange_nibbles(r, l);
  uint32x4x2_t words; // R16 comes first
  words.val[0] = byte_swapped(r);
  words.val[1] = byte_swapped(l);
  vst2q_u32(reinterpret_cast<std::uint32_t*>(p), words);
}

} // namespace des_alg::neon_permutations
