// The per-block work: bytes to big-endian halves and back, and the sixteen rounds. The transform
// runs N independent blocks side by side, so that the table loads of one block overlap those of
// the others; every block's result is the same as when run alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/spbox.hpp"

namespace des_alg {

struct Halves {
  std::uint32_t left;
  std::uint32_t right;
};

// Big-endian on every host: one word access and a byte swap on little-endian ones (compilers do
// not all see through the byte-by-byte form).
inline std::uint32_t load_be32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store_be32(std::uint32_t v, unsigned char* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

inline Halves load_block(const unsigned char* in) { return {load_be32(in), load_be32(in + 4)}; }

inline void store_block(const Halves& h, unsigned char* out) {
  store_be32(h.left, out);
  store_be32(h.right, out + 4);
}

// The eight tables, each through a base pointer of its own (see in_own_register), numbered
// 1..8 after their S-boxes.
struct SpBoxBases {
  const std::uint32_t* box[9];
  SpBoxBases() : box{} {
    for (int k = 1; k <= 8; ++k) {
      box[k] = in_own_register(spbox[k]);
    }
  }
};

// f of one round, for a half still rotated left by one: `ka` holds the groups of S-boxes
// 1, 3, 5, 7 and `kb` those of 2, 4, 6, 8. Each index is masked to its 6-bit field, so nothing
// else in the key words matters. With `chained` (a single block, whose rounds are one chain)
// the eight lookups are ORed as a tree three deep: ORed in a row, as the compilers do, they
// cost eight steps a round; several blocks at once hide that behind one another, and there the
// compilers' own order costs fewer instructions.
template <bool chained = false>
inline std::uint32_t round_function(const SpBoxBases& sp, std::uint32_t half, unsigned long ka,
                                    unsigned long kb) {
  const std::uint32_t a = ror32(half, 4) ^ static_cast<std::uint32_t>(ka);
  const std::uint32_t b = half ^ static_cast<std::uint32_t>(kb);
  if (!chained) {
    return sp.box[7][a & 63] | sp.box[5][(a >> 8) & 63] | sp.box[3][(a >> 16) & 63] |
           sp.box[1][(a >> 24) & 63] | sp.box[8][b & 63] | sp.box[6][(b >> 8) & 63] |
           sp.box[4][(b >> 16) & 63] | sp.box[2][(b >> 24) & 63];
  }
  std::uint32_t p71 = sp.box[7][a & 63] | sp.box[5][(a >> 8) & 63];
  std::uint32_t p31 = sp.box[3][(a >> 16) & 63] | sp.box[1][(a >> 24) & 63];
  std::uint32_t p86 = sp.box[8][b & 63] | sp.box[6][(b >> 8) & 63];
  std::uint32_t p42 = sp.box[4][(b >> 16) & 63] | sp.box[2][(b >> 24) & 63];
  __asm__("" : "+r"(p71), "+r"(p31), "+r"(p86), "+r"(p42)); // kept as pairs
  std::uint32_t a4 = p71 | p31;
  std::uint32_t b4 = p86 | p42;
  __asm__("" : "+r"(a4), "+r"(b4)); // and as fours
  return a4 | b4;
}

// Round key `pair`'s two elements (only their lower 32 bits count), read where they are used:
// from the schedule's pair, or from a packed schedule's word.
template <bool packed> struct RoundKeyAt {
  const unsigned long* at;
  unsigned long even() const { return packed ? at[0] & 0xffffffffU : at[0]; }
  unsigned long odd() const { return packed ? at[0] >> 32 : at[1]; }
};
template <bool packed>
inline RoundKeyAt<packed> round_key_at(const unsigned long* schedule, std::size_t pair) {
  return {schedule + (packed ? pair : 2 * pair)};
}

// The state between the permutations: L and R, each rotated left by one.
struct RoundState {
  std::uint32_t left;
  std::uint32_t right;
};

// Initial permutation as exchanges of bit groups; leaves L0 and R0 rotated left by one.
inline RoundState initial_permutation(const Halves& in) {
  std::uint32_t l = in.left;
  std::uint32_t r = in.right;
  std::uint32_t t = ((l >> 4) ^ r) & 0x0f0f0f0fU;
  r ^= t;
  l ^= t << 4;
  t = ((l >> 16) ^ r) & 0x0000ffffU;
  r ^= t;
  l ^= t << 16;
  t = ((r >> 2) ^ l) & 0x33333333U;
  l ^= t;
  r ^= t << 2;
  t = ((r >> 8) ^ l) & 0x00ff00ffU;
  l ^= t;
  r ^= t << 8;
  r = rol32(r, 1);
  t = (l ^ r) & 0xaaaaaaaaU;
  l ^= t;
  r ^= t;
  return {rol32(l, 1), r};
}

// Final permutation: the initial one undone in reverse order. R16 comes first in the output.
inline Halves final_permutation(const RoundState& s) {
  std::uint32_t l = s.left;
  std::uint32_t r = ror32(s.right, 1);
  std::uint32_t t = (l ^ r) & 0xaaaaaaaaU;
  l ^= t;
  r ^= t;
  l = ror32(l, 1);
  t = ((l >> 8) ^ r) & 0x00ff00ffU;
  r ^= t;
  l ^= t << 8;
  t = ((l >> 2) ^ r) & 0x33333333U;
  r ^= t;
  l ^= t << 2;
  t = ((r >> 16) ^ l) & 0x0000ffffU;
  l ^= t;
  r ^= t << 16;
  t = ((r >> 4) ^ l) & 0x0f0f0f0fU;
  l ^= t;
  r ^= t << 4;
  return {r, l};
}

#if defined(__aarch64__)
// arm64's groups of four (block_groups.hpp) hold a half doubled in one 64-bit word: as it is in
// the upper 32 bits, rotated right by four in the lower 32. A round then makes its eight indices
// with one XOR of the round key's two elements (the odd one above, as a packed schedule holds
// them), where a 32-bit half takes two (the rotation is an operand of one); since the tables'
// entries are doubled the same way, L stays doubled as f is XORed into it.
constexpr std::uint64_t doubled(std::uint32_t half) {
  return (std::uint64_t{half} << 32) | ror32(half, 4);
}

struct SpBoxes64 {
  std::uint64_t box[8][64];
};

constexpr SpBoxes64 make_spbox64() {
  SpBoxes64 t{};
  for (int k = 1; k <= 8; ++k) {
    for (unsigned v = 0; v < 64; ++v) {
      t.box[k - 1][v] = doubled(spbox[k][v]);
    }
  }
  return t;
}

inline constexpr SpBoxes64 spbox64 = make_spbox64();

struct SpBoxBases64 {
  const std::uint64_t* box[9];
  SpBoxBases64() : box{} {
    for (int k = 1; k <= 8; ++k) {
      box[k] = in_own_register(spbox64.box[k - 1]);
    }
  }
};

// Round key `pair` as one word, the odd element's lower 32 bits above the even one's: a packed
// schedule's word, or from a pair one paired load and a bit insert (the empty asm makes the even
// word a whole load, where the compilers would load its lower half on its own, one instruction
// more).
template <bool packed>
inline std::uint64_t round_key64(const unsigned long* schedule, std::size_t pair) {
  if (packed) {
    return schedule[pair];
  }
  std::uint64_t even = schedule[2 * pair];
  __asm__("" : "+r"(even));
  return (std::uint64_t{schedule[2 * pair + 1]} << 32) | (even & 0xffffffffU);
}

// f of one round for a doubled half, doubled: S-boxes 1, 3, 5, 7 read the lower word's fields,
// 2, 4, 6, 8 the upper's, the same fields as round_function's two words.
inline std::uint64_t round_function64(const SpBoxBases64& sp, std::uint64_t half,
                                      std::uint64_t key) {
  const std::uint64_t x = half ^ key;
  return sp.box[7][x & 63] | sp.box[5][(x >> 8) & 63] | sp.box[3][(x >> 16) & 63] |
         sp.box[1][(x >> 24) & 63] | sp.box[8][(x >> 32) & 63] | sp.box[6][(x >> 40) & 63] |
         sp.box[4][(x >> 48) & 63] | sp.box[2][(x >> 56) & 63];
}

// The sixteen rounds over N doubled halves in place: L0 and R0 (each rotated left by one, as
// RoundState's) in, L16 and R16 out.
template <bool reversed, bool packed, std::size_t N>
inline __attribute__((always_inline)) void
doubled_rounds(std::uint64_t (&left)[N], std::uint64_t (&right)[N], const unsigned long* schedule) {
  const SpBoxBases64 sp;
#pragma GCC unroll 8
  for (std::size_t pass = 0; pass < 8; ++pass) {
    const std::uint64_t ka = round_key64<packed>(schedule, pair_for_round(2 * pass, reversed));
    const std::uint64_t kb = round_key64<packed>(schedule, pair_for_round(2 * pass + 1, reversed));
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      left[n] ^= round_function64(sp, right[n], ka);
    }
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      right[n] ^= round_function64(sp, left[n], kb);
    }
  }
}
#endif

// With `reversed`, the schedule's round keys are read in reverse order: a decryption schedule
// then encrypts, and an encryption schedule decrypts. With `packed`, the schedule is packed
// (key_schedule.hpp).
template <bool reversed = false, bool packed = false, std::size_t N>
inline __attribute__((always_inline)) void des_transform(Halves (&blocks)[N],
                                                         const unsigned long* schedule) {
  const SpBoxBases sp;
  // Separate arrays of left and right halves keep every lane in a register.
  std::uint32_t left[N];
  std::uint32_t right[N];
#pragma GCC unroll 4
  for (std::size_t n = 0; n < N; ++n) {
    const RoundState s = initial_permutation(blocks[n]);
    left[n] = s.left;
    right[n] = s.right;
  }
#pragma GCC unroll 8
  for (std::size_t pass = 0; pass < 8; ++pass) {
    const auto ka = round_key_at<packed>(schedule, pair_for_round(2 * pass, reversed));
    const auto kb = round_key_at<packed>(schedule, pair_for_round(2 * pass + 1, reversed));
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      left[n] ^= round_function<N == 1>(sp, right[n], ka.even(), ka.odd());
    }
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      right[n] ^= round_function<N == 1>(sp, left[n], kb.even(), kb.odd());
    }
  }
#pragma GCC unroll 4
  for (std::size_t n = 0; n < N; ++n) {
    blocks[n] = final_permutation({left[n], right[n]});
  }
}

} // namespace des_alg
