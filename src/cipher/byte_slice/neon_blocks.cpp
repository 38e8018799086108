// The byte-plane transform on NEON (byte_slice.hpp). Each set of sixteen blocks is loaded as
// eight byte planes; IP is then an 8 x 8 bit transpose across the planes (and a renaming), FP the
// same transpose back. In a round, each S-box's six input bits are cut from two planes of R by a
// shift and an insert, the round key's group (the schedule's byte, the same in every lane) is
// XORed in, and each byte of P(S(x)) that the S-box reaches is one four-register table lookup,
// XORed into that plane of L.
#include <arm_neon.h>

#include <cstdint>

#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/byte_slice/sp_bytes.hpp"
#include "cipher/common/key_schedule.hpp"

namespace des_alg {
namespace {

using byte_planes::key_lane;
using byte_planes::reaches;
using byte_planes::sp_byte;

constexpr unsigned lookups_per_round() {
  unsigned n = 0;
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned k = 0; k < 4; ++k) {
      n += reaches(j, k) ? 1 : 0;
    }
  }
  return n;
}
static_assert(lookups_per_round() == 30,
              "P spreads S-boxes 1 and 5 over three bytes, the rest four");

// The 30 tables in the order a round reads them (S-box by S-box, plane by plane), so that one
// pointer walks them with post-incremented loads.
struct SpTables {
  alignas(16) std::uint8_t table[lookups_per_round()][64];
};

constexpr SpTables make_sp_tables() {
  SpTables t{};
  unsigned n = 0;
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned k = 0; k < 4; ++k) {
      if (reaches(j, k)) {
        for (unsigned x = 0; x < 64; ++x) {
          t.table[n][x] = sp_byte(j, x, k);
        }
        ++n;
      }
    }
  }
  return t;
}
constexpr SpTables sp_tables = make_sp_tables();

struct Planes {
  uint8x16_t p[4]; // bytes 0..3 of a half, the first bit of each byte most significant
};

// S-box j's six input bits, E's selection: for even j the last bit of the plane before and the
// top five of plane j / 2, for odd j the low five of plane (j - 1) / 2 and the top bit of the
// next; then the round key's group, and the two bits above cleared.
template <unsigned j>
__attribute__((always_inline)) inline uint8x16_t sbox_input(const Planes& r, uint8x16_t key) {
  uint8x16_t x;
  if constexpr (j % 2 == 0) {
    x = vsriq_n_u8(vshlq_n_u8(r.p[(j / 2 + 3) % 4], 5), r.p[j / 2], 3);
  } else {
    x = vsriq_n_u8(vshlq_n_u8(r.p[(j - 1) / 2], 1), r.p[((j + 1) / 2) % 4], 7);
  }
  return vandq_u8(veorq_u8(x, key), vdupq_n_u8(0x3f));
}

// Two byte-plane sets share each table load: loading the tables is what bounds a round on small
// cores, so a table serves 32 blocks.
constexpr std::size_t sets = 2;

// The next table of the walk at x0 and x1: loaded into v24-v27 (post-incrementing `tables`) and
// looked up twice. In one asm statement, because left to themselves the compilers load the
// tables ahead and spill them, or copy all 30 to the stack.
__attribute__((always_inline)) inline void next_table(const std::uint8_t*& tables, uint8x16_t x0,
                                                      uint8x16_t x1, uint8x16_t& out0,
                                                      uint8x16_t& out1) {
  __asm__("ld1 {v24.16b-v27.16b}, [%2], #64\n\t"
          "tbl %0.16b, {v24.16b-v27.16b}, %3.16b\n\t"
          "tbl %1.16b, {v24.16b-v27.16b}, %4.16b"
          : "=&w"(out0), "=w"(out1), "+r"(tables)
          : "w"(x0), "w"(x1)
          : "v24", "v25", "v26", "v27");
}

// Plane k of L, if S-box j reaches it, XORed with its table's byte for x, in both sets.
template <unsigned j, unsigned k>
__attribute__((always_inline)) inline void sp_lookup(Planes (&l)[sets], const uint8x16_t (&x)[sets],
                                                     const std::uint8_t*& tables) {
  if constexpr (reaches(j, k)) {
    uint8x16_t out0, out1;
    next_table(tables, x[0], x[1], out0, out1);
    l[0].p[k] = veorq_u8(l[0].p[k], out0);
    l[1].p[k] = veorq_u8(l[1].p[k], out1);
  }
}

// The byte of a packed schedule word (key_schedule.hpp: the even element's four bytes, then the
// odd one's) that holds S-box j's group: key_lane's byte of its element.
constexpr unsigned packed_key_lane(unsigned j) { return key_lane(j) % 8 + (j % 2 == 0 ? 0 : 4); }
static_assert(packed_key_lane(0) == 3 && packed_key_lane(1) == 7 && packed_key_lane(6) == 0,
              "S-box 1's group in the even element's top byte, S-box 7's in its lowest");

template <unsigned j>
__attribute__((always_inline)) inline void sbox(Planes (&l)[sets], const Planes (&r)[sets],
                                                uint8x8_t word, const std::uint8_t*& tables) {
  const uint8x16_t key = vdupq_lane_u8(word, packed_key_lane(j));
  const uint8x16_t x[sets] = {sbox_input<j>(r[0], key), sbox_input<j>(r[1], key)};
  sp_lookup<j, 0>(l, x, tables);
  sp_lookup<j, 1>(l, x, tables);
  sp_lookup<j, 2>(l, x, tables);
  sp_lookup<j, 3>(l, x, tables);
}

// L ^= f(R, K) for the round key in `word`, in both sets.
__attribute__((always_inline)) inline void round(Planes (&l)[sets], const Planes (&r)[sets],
                                                 uint8x8_t word) {
  const std::uint8_t* tables = &sp_tables.table[0][0];
  sbox<0>(l, r, word, tables);
  sbox<1>(l, r, word, tables);
  sbox<2>(l, r, word, tables);
  sbox<3>(l, r, word, tables);
  sbox<4>(l, r, word, tables);
  sbox<5>(l, r, word, tables);
  sbox<6>(l, r, word, tables);
  sbox<7>(l, r, word, tables);
}

// An 8 x 8 bit transpose of each byte lane across the eight planes: afterwards bit i of plane p
// (most significant first) is what bit p of plane i was.
inline void transpose(uint8x16_t (&a)[8]) {
  for (unsigned i = 0; i < 4; ++i) { // 4 x 4 blocks
    const uint8x16_t hi = a[i];
    a[i] = vsriq_n_u8(a[i], a[i + 4], 4);
    a[i + 4] = vsliq_n_u8(a[i + 4], hi, 4);
  }
  const uint8x16_t m2 = vdupq_n_u8(0x33), m1 = vdupq_n_u8(0x55);
  for (unsigned i = 0; i < 8; i += (i % 4 == 1) ? 3 : 1) { // 2 x 2 blocks: pairs (i, i + 2)
    const uint8x16_t hi = a[i];
    a[i] = vbslq_u8(m2, vshrq_n_u8(a[i + 2], 2), a[i]);
    a[i + 2] = vbslq_u8(m2, a[i + 2], vshlq_n_u8(hi, 2));
  }
  for (unsigned i = 0; i < 8; i += 2) { // single bits: pairs (i, i + 1)
    const uint8x16_t hi = a[i];
    a[i] = vbslq_u8(m1, vshrq_n_u8(a[i + 1], 1), a[i]);
    a[i + 1] = vbslq_u8(m1, a[i + 1], vshlq_n_u8(hi, 1));
  }
}

// Sixteen blocks at `p` (128 bytes) as eight byte planes, through IP: L's planes and R's.
inline void load_planes(const unsigned char* p, Planes& l, Planes& r) {
  // Plane m: byte m of every block. LD4 deals bytes out four ways: block b's first word to the
  // even lanes, its second to the odd ones.
  const uint8x16x4_t first = vld4q_u8(p), second = vld4q_u8(p + 64);
  uint8x16_t a[8];
  for (unsigned k = 0; k < 4; ++k) {
    // transposed rows are the block's bytes from the last: row i = plane 7 - i
    a[7 - k] = vuzp1q_u8(first.val[k], second.val[k]);
    a[3 - k] = vuzp2q_u8(first.val[k], second.val[k]);
  }
  transpose(a);
  // IP: L's byte k is transposed row 2k + 1, R's row 2k.
  l = Planes{{a[1], a[3], a[5], a[7]}};
  r = Planes{{a[0], a[2], a[4], a[6]}};
}

// The output `left` || `right` through FP, the same transpose back, to the 128 bytes at `p`.
inline void store_planes(const Planes& left, const Planes& right, unsigned char* p) {
  uint8x16_t a[8];
  for (unsigned k = 0; k < 4; ++k) {
    a[2 * k + 1] = left.p[k];
    a[2 * k] = right.p[k];
  }
  transpose(a);
  uint8x16x4_t first, second;
  for (unsigned k = 0; k < 4; ++k) { // block byte m is transposed row 7 - m
    first.val[k] = vzip1q_u8(a[7 - k], a[3 - k]);
    second.val[k] = vzip2q_u8(a[7 - k], a[3 - k]);
  }
  vst4q_u8(p, first);
  vst4q_u8(p + 64, second);
}

// Round key `pair` of a packed schedule, taken as a general register's: GCC then loads the bytes
// a round reads one by one, more instructions than one vector load but fewer modelled cycles on
// Cortex-A55 and Neoverse N1.
inline uint8x8_t key_word(const unsigned long* schedule, std::size_t pair) {
  return vcreate_u8(schedule[pair]);
}

// One batch of 32 blocks at `p` (two sets of sixteen), its round keys read in reverse when
// `reversed`.
template <bool reversed> void batch(const unsigned long* schedule, unsigned char* p) {
  Planes l[sets], r[sets];
  for (std::size_t s = 0; s < sets; ++s) {
    load_planes(p + 128 * s, l[s], r[s]);
  }
#pragma GCC unroll 1
  for (std::size_t i = 0; i < des_rounds; i += 2) {
    round(l, r, key_word(schedule, pair_for_round(i, reversed)));
    round(r, l, key_word(schedule, pair_for_round(i + 1, reversed)));
  }
  // After the pairs of rounds l holds L16 and r R16: the output is R16 || L16.
  for (std::size_t s = 0; s < sets; ++s) {
    store_planes(r[s], l[s], p + 128 * s);
  }
}

} // namespace

std::size_t neon_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt) {
  const auto run = encrypt ? batch<true> : batch<false>;
  const std::size_t batches = count / byte_slice_batch;
  for (std::size_t b = 0; b < batches; ++b) {
    run(decryption_schedule, data + 8 * byte_slice_batch * b);
  }
  return batches * byte_slice_batch;
}

} // namespace des_alg
