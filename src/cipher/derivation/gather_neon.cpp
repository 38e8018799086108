// The gathered key schedule on NEON, which every arm64 CPU has. PC1's halves are spread to bytes
// (half_bit_bytes_neon.hpp); then, for eight schedule words at a time, C's bits and D's are
// gathered apart, each of their six group bit planes fetched from the half's 32 bytes by one
// table lookup (TBL) at fixed indices and inserted under a constant mask, and one more lookup
// per round key lays the two halves side by side in its words. The gap bits (6 and 7 of every
// byte, and the upper halves of the words) stay zero.
#include <arm_neon.h>

#include <cstring>

#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/half_bit_bytes_neon.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

constexpr std::size_t group_planes = 6; // bits 0..5 of every schedule byte
constexpr std::size_t group_words = 8;  // a half's 16 bits of eight words fill a vector
constexpr std::size_t groups = schedule_words / group_words;
static_assert(groups * group_words == schedule_words && group_words % 2 == 0,
              "a group holds whole round keys");

// For group g (words 8g..8g+7 of the encryption schedule), half h (0 C, 1 D) and plane p: byte
// i's index is the bit of the half that bit p of the half's byte i % 2 in word 8g + i / 2 comes
// from, or 0xff (TBL gives zero).
struct PlaneIndices {
  alignas(16) std::uint8_t group[groups][2][group_planes][16];
};

constexpr PlaneIndices make_plane_indices() {
  PlaneIndices t{};
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t p = 0; p < group_planes; ++p) {
        for (std::size_t i = 0; i < 16; ++i) {
          const std::size_t w = group_words * g + i / 2;
          const std::size_t at = 8 * (i % 2 + (h == 0 ? 2 : 0)) + p; // C in bits 31..16
          const int bit = gather_sources.integer_bit[w][at];
          // Integer bit b of a half is its bit 27 - b.
          t.group[g][h][p][i] = bit < 0 ? 0xff : static_cast<std::uint8_t>(27 - bit);
        }
      }
    }
  }
  return t;
}
constexpr PlaneIndices plane_indices = make_plane_indices();

constexpr bool planes_cover_every_group_bit() {
  for (std::size_t w = 0; w < schedule_words; ++w) {
    for (std::size_t at = 0; at < 32; ++at) {
      if ((gather_sources.integer_bit[w][at] >= 0) != (((0x3f3f3f3fU >> at) & 1U) != 0)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(planes_cover_every_group_bit(),
              "schedule bits 6 and 7 of every byte are gaps, the six planes below them groups");

// Round key k of a group from the table {D's vector, C's vector}: each word's D bytes, C bytes
// and four zero bytes (index 0xff).
struct MergeIndices {
  alignas(16) std::uint8_t round_key[group_words / 2][16];
};

constexpr MergeIndices make_merge_indices() {
  MergeIndices t{};
  for (std::size_t k = 0; k < group_words / 2; ++k) {
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t w = 2 * k + i / 8; // the word within the group
      const std::size_t b = i % 8;         // its byte
      t.round_key[k][i] = b < 2   ? static_cast<std::uint8_t>(2 * w + b)
                          : b < 4 ? static_cast<std::uint8_t>(16 + 2 * w + b - 2)
                                  : 0xff;
    }
  }
  return t;
}
constexpr MergeIndices merge_indices = make_merge_indices();

// The same for a packed schedule, two round keys a vector: {k0, k1} and {k2, k3} of a group,
// each the even word's four bytes, then the odd word's. A decryption schedule holds a group's
// keys in the opposite order, so its vectors are {k3, k2} and {k1, k0}.
struct PackedMergeIndices {
  alignas(16) std::uint8_t round_keys[2][16];
};

constexpr PackedMergeIndices make_packed_merge_indices(bool reversed) {
  PackedMergeIndices t{};
  for (std::size_t v = 0; v < 2; ++v) {
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t k = reversed ? 3 - (2 * v + i / 8) : 2 * v + i / 8; // round key in group
      const std::size_t j = i % 8;
      const std::size_t w = j < 4 ? 2 * k : 2 * k + 1; // even word below, odd above
      t.round_keys[v][i] = merge_indices.round_key[w / 2][8 * (w % 2) + j % 4];
    }
  }
  return t;
}
constexpr PackedMergeIndices packed_merge_indices[2] = {make_packed_merge_indices(false),
                                                        make_packed_merge_indices(true)};

// Bits of `from` into `into` where `mask` has them: one BIT. (Clang turns vbslq_u8 with a
// constant mask into two ANDs and an ORR; GCC adds copies for BSL's overwritten mask.)
inline void insert_bits(uint8x16_t& into, uint8x16_t from, uint8x16_t mask) {
  __asm__("bit %0.16b, %1.16b, %2.16b" : "+w"(into) : "w"(from), "w"(mask));
}

// Four round keys to the 64 bytes at `to`: two STPs (GCC would store them one by one).
inline void store_pairs(unsigned long* to, uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  __asm__("stp %q1, %q2, [%5]\n\tstp %q3, %q4, [%5, #32]"
          : "=m"(*reinterpret_cast<unsigned long(*)[8]>(to))
          : "w"(a), "w"(b), "w"(c), "w"(d), "r"(to));
}

// TBL over the two-register table {t0, t1}. TBL needs its table in consecutive registers, and
// GCC meets that by copying the table to fresh registers, or through the stack, at every
// lookup; so each of the three tables has a pair of its own (v24-v29, free for a callee).
template <int pair> inline uint8x16_t lookup(uint8x16_t t0, uint8x16_t t1, uint8x16_t index) {
  uint8x16_t out;
  if constexpr (pair == 0) {
    register uint8x16_t a __asm__("v24") = t0;
    register uint8x16_t b __asm__("v25") = t1;
    __asm__("tbl %0.16b, {%1.16b, %2.16b}, %3.16b" : "=w"(out) : "w"(a), "w"(b), "w"(index));
  } else if constexpr (pair == 1) {
    register uint8x16_t a __asm__("v26") = t0;
    register uint8x16_t b __asm__("v27") = t1;
    __asm__("tbl %0.16b, {%1.16b, %2.16b}, %3.16b" : "=w"(out) : "w"(a), "w"(b), "w"(index));
  } else {
    register uint8x16_t a __asm__("v28") = t0;
    register uint8x16_t b __asm__("v29") = t1;
    __asm__("tbl %0.16b, {%1.16b, %2.16b}, %3.16b" : "=w"(out) : "w"(a), "w"(b), "w"(index));
  }
  return out;
}

// Both halves' 16 bits of the group's eight words: D's from {d_lo, d_hi} (lookup pair 1) and
// C's from {c_lo, c_hi} (pair 0), with the six index vectors of each at `at` (C's, then D's). The
// two halves' steps alternate, so that an in-order core has the other's to run while one waits for
// a lookup. The tables and masks come as plain vectors: GCC keeps aggregates of vectors in
// memory.
struct HalfWords {
  uint8x16_t d, c;
};
inline HalfWords gather_halves(uint8x16_t c_lo, uint8x16_t c_hi, uint8x16_t d_lo, uint8x16_t d_hi,
                               const std::uint8_t* at, std::size_t half_bytes, uint8x16_t m0,
                               uint8x16_t m1, uint8x16_t m2, uint8x16_t m3, uint8x16_t m4) {
  const std::uint8_t* d_at = at + half_bytes;
  uint8x16_t di0 = vld1q_u8(d_at), di1 = vld1q_u8(d_at + 16), di2 = vld1q_u8(d_at + 32);
  uint8x16_t di3 = vld1q_u8(d_at + 48), di4 = vld1q_u8(d_at + 64), di5 = vld1q_u8(d_at + 80);
  uint8x16_t ci0 = vld1q_u8(at), ci1 = vld1q_u8(at + 16), ci2 = vld1q_u8(at + 32);
  uint8x16_t ci3 = vld1q_u8(at + 48), ci4 = vld1q_u8(at + 64), ci5 = vld1q_u8(at + 80);
#if defined(__clang__)
  // All twelve indices loaded first: clang loads each right before its lookup, which an
  // in-order core then waits for (GCC's order does as well without this).
  __asm__("" : "+w"(di0), "+w"(di1), "+w"(di2), "+w"(di3), "+w"(di4), "+w"(di5));
  __asm__("" : "+w"(ci0), "+w"(ci1), "+w"(ci2), "+w"(ci3), "+w"(ci4), "+w"(ci5));
#endif
  // Plane 5 in bits 0..5, then each lower plane inserted below the one before it, under a mask
  // of its bit and those below (m_p = 2^(p+1) - 1 in every byte); each pair of lookups comes
  // before the inserts that wait for them.
  uint8x16_t d = vshrq_n_u8(lookup<1>(d_lo, d_hi, di5), 2);
  uint8x16_t c = vshrq_n_u8(lookup<0>(c_lo, c_hi, ci5), 2);
  const auto insert_plane = [&](uint8x16_t d_index, uint8x16_t c_index, uint8x16_t mask) {
    const uint8x16_t d_plane = lookup<1>(d_lo, d_hi, d_index);
    const uint8x16_t c_plane = lookup<0>(c_lo, c_hi, c_index);
    insert_bits(d, d_plane, mask);
    insert_bits(c, c_plane, mask);
  };
  insert_plane(di4, ci4, m4);
  insert_plane(di3, ci3, m3);
  insert_plane(di2, ci2, m2);
  insert_plane(di1, ci1, m1);
  insert_plane(di0, ci0, m0);
  return {d, c};
}

template <bool reversed> inline void gather_rounds(const HalfBitBytes& bits, unsigned long* into) {
  const uint8x16_t c0 = bits.c.val[0], c1 = bits.c.val[1], d0 = bits.d.val[0], d1 = bits.d.val[1];
  const std::uint8_t* indices = &plane_indices.group[0][0][0][0];
  __asm__("" : "+r"(indices)); // left to itself, GCC forms each vector's address anew
  const uint8x16_t m0 = vdupq_n_u8(1), m1 = vdupq_n_u8(3), m2 = vdupq_n_u8(7), m3 = vdupq_n_u8(0xf),
                   m4 = vdupq_n_u8(0x1f);
  const uint8x16_t merge0 = vld1q_u8(merge_indices.round_key[0]);
  const uint8x16_t merge1 = vld1q_u8(merge_indices.round_key[1]);
  const uint8x16_t merge2 = vld1q_u8(merge_indices.round_key[2]);
  const uint8x16_t merge3 = vld1q_u8(merge_indices.round_key[3]);
  constexpr std::size_t group_bytes = sizeof plane_indices.group[0];
  constexpr std::size_t half_bytes = sizeof plane_indices.group[0][0];
#pragma GCC unroll 4
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* at = indices + group_bytes * g;
    const HalfWords h = gather_halves(c0, c1, d0, d1, at, half_bytes, m0, m1, m2, m3, m4);
    const uint8x16_t d = h.d, c = h.c;
    const uint8x16_t k0 = lookup<2>(d, c, merge0), k1 = lookup<2>(d, c, merge1);
    const uint8x16_t k2 = lookup<2>(d, c, merge2), k3 = lookup<2>(d, c, merge3);
    // Round keys 4g .. 4g + 3, two by two; a reversed schedule holds them at pairs 15 - 4g
    // down to 12 - 4g.
    unsigned long* to = into + 2 * (reversed ? des_rounds - 4 - 4 * g : 4 * g);
    if (reversed) {
      store_pairs(to, k3, k2, k1, k0);
    } else {
      store_pairs(to, k0, k1, k2, k3);
    }
  }
}

// gather_rounds for a packed schedule: the same gather, then two lookups a group lay its four
// round keys in two vectors, one STP.
template <bool reversed>
inline void gather_packed_rounds(const HalfBitBytes& bits, unsigned long* into) {
  const uint8x16_t c0 = bits.c.val[0], c1 = bits.c.val[1], d0 = bits.d.val[0], d1 = bits.d.val[1];
  const std::uint8_t* indices = &plane_indices.group[0][0][0][0];
  __asm__("" : "+r"(indices)); // left to itself, GCC forms each vector's address anew
  const uint8x16_t m0 = vdupq_n_u8(1), m1 = vdupq_n_u8(3), m2 = vdupq_n_u8(7), m3 = vdupq_n_u8(0xf),
                   m4 = vdupq_n_u8(0x1f);
  const uint8x16_t merge0 = vld1q_u8(packed_merge_indices[reversed].round_keys[0]);
  const uint8x16_t merge1 = vld1q_u8(packed_merge_indices[reversed].round_keys[1]);
  constexpr std::size_t group_bytes = sizeof plane_indices.group[0];
  constexpr std::size_t half_bytes = sizeof plane_indices.group[0][0];
  // Each group's keys are stored after the next group's gather, so that an in-order core has
  // that to run while their lookups finish.
  uint8x16_t a{}, b{};
#pragma GCC unroll 5
  for (std::size_t g = 0; g <= groups; ++g) {
    HalfWords h{};
    if (g < groups) {
      h = gather_halves(c0, c1, d0, d1, indices + group_bytes * g, half_bytes, m0, m1, m2, m3, m4);
    }
    if (g > 0) {
      // Round keys 4g' .. 4g' + 3 of the group before (g' = g - 1); a reversed schedule holds
      // them at words 15 - 4g' down to 12 - 4g'.
      unsigned long* to = into + (reversed ? des_rounds - 4 * g : 4 * (g - 1));
      __asm__("stp %q1, %q2, [%3]"
              : "=m"(*reinterpret_cast<unsigned long(*)[4]>(to))
              : "w"(a), "w"(b), "r"(to));
    }
    if (g < groups) {
      a = lookup<2>(h.d, h.c, merge0);
      b = lookup<2>(h.d, h.c, merge1);
    }
  }
}

} // namespace

void derive_packed_schedule_neon(const unsigned char* key, short direction, unsigned long* into) {
  const HalfBitBytes bits = half_bit_bytes(key);
  if (direction == SCHEDULE_DECRYPT) {
    gather_packed_rounds<true>(bits, into);
  } else {
    gather_packed_rounds<false>(bits, into);
  }
}

void derive_schedule_neon(const unsigned char* key, short direction, unsigned long* into) {
  const HalfBitBytes bits = half_bit_bytes(key);
  if (direction == SCHEDULE_DECRYPT) {
    gather_rounds<true>(bits, into);
  } else {
    gather_rounds<false>(bits, into);
  }
}

} // namespace des_alg
