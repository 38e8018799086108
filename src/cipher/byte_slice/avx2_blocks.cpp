// The byte-plane transform on x86-64 with AVX2 (byte_slice.hpp). A set of 32 blocks is held as
// eight byte planes of 256 bits, one block per byte lane; IP is a byte transpose (a byte shuffle
// and three passes of unpacks) and an 8 x 8 bit transpose across the planes, then a renaming;
// FP the same steps back. A round looks each S-box up once: its four middle input bits index
// VPSHUFB over four 16-byte quarters of a 64-byte table, and its two outer bits choose among
// the quarters by blends. The table's byte holds the S-box's four output bits where P puts them
// in their planes (or beside, where two would share a place, and shifted there), so each plane
// of L takes them by an AND and an XOR. Tables and masks are registers and constants: no
// address depends on the key or the data. Sixteen blocks or fewer take a half set, two S-boxes
// to each lookup; a short last set runs in a buffer of the frame, so nothing past the run is
// read or written.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/byte_slice/sp_bytes.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"

namespace des_alg {
namespace {

using byte_planes::key_lane;
using byte_planes::sp_byte;

// Plane k holds byte k of a half with the first bit most significant (bit 7 of the plane's
// byte is the half's bit 8k + 1), as sp_byte gives it.

// Bits of plane k that S-box j ever sets.
constexpr unsigned reached_bits(unsigned j, unsigned k) {
  unsigned bits = 0;
  for (unsigned x = 0; x < 64; ++x) {
    bits |= sp_byte(j, x, k);
  }
  return bits;
}

// Where an S-box's output bits sit in its looked-up byte, and how each plane of L takes them:
// a fold shifts the byte (left when `shift` > 0, right when < 0) and keeps `mask`.
struct Fold {
  unsigned plane;
  int shift;
  std::uint8_t mask;
};
struct SboxLayout {
  unsigned at[4][8]; // [plane][bit]: the looked-up byte's bit that lands there
  Fold folds[4];
  unsigned fold_count;
};

// Each output bit keeps its place in its plane where no other of the S-box's bits took it; one
// that meets a taken place moves to the nearest free bit below it (a left shift brings it back)
// or, failing that, above.
constexpr SboxLayout make_layout(unsigned j) {
  SboxLayout s{};
  unsigned taken = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned bits = reached_bits(j, k);
    for (unsigned p = 0; p < 8; ++p) {
      if ((bits >> p & 1U) == 0) {
        continue;
      }
      unsigned q = p;
      if ((taken >> q & 1U) != 0) {
        q = 8;
        for (unsigned d = 1; d < 8 && q == 8; ++d) {
          if (p >= d && (taken >> (p - d) & 1U) == 0) {
            q = p - d;
          } else if (p + d < 8 && (taken >> (p + d) & 1U) == 0) {
            q = p + d;
          }
        }
      }
      taken |= 1U << q;
      s.at[k][p] = q;
      const int shift = static_cast<int>(p) - static_cast<int>(q);
      unsigned f = 0;
      while (f < s.fold_count && !(s.folds[f].plane == k && s.folds[f].shift == shift)) {
        ++f;
      }
      if (f == s.fold_count) {
        s.folds[s.fold_count++] = {k, shift, 0};
      }
      s.folds[f].mask = static_cast<std::uint8_t>(s.folds[f].mask | (1U << p));
    }
  }
  return s;
}

struct Layouts {
  SboxLayout sbox[8];
};
constexpr Layouts make_layouts() {
  Layouts l{};
  for (unsigned j = 0; j < 8; ++j) {
    l.sbox[j] = make_layout(j);
  }
  return l;
}
constexpr Layouts layouts = make_layouts();

// The looked-up byte of S-box j for input x (first bit most significant).
constexpr std::uint8_t packed(unsigned j, unsigned x) {
  unsigned y = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned b = sp_byte(j, x, k);
    for (unsigned p = 0; p < 8; ++p) {
      y |= (b >> p & 1U) << layouts.sbox[j].at[k][p];
    }
  }
  return static_cast<std::uint8_t>(y);
}

// The byte shift a fold makes (the code's word shifts differ only in bits the masks drop).
constexpr unsigned shifted(unsigned y, int shift) {
  return (shift >= 0 ? y << shift : y >> -shift) & 0xffU;
}

constexpr bool folds_give_p_of_s() {
  for (unsigned j = 0; j < 8; ++j) {
    const SboxLayout& s = layouts.sbox[j];
    unsigned bits = 0;
    for (unsigned f = 0; f < s.fold_count; ++f) {
      const Fold& fold = s.folds[f];
      // A word shift left by n fills a byte's low n bits from the byte below, right by n its
      // high n bits from the byte above: the mask must keep none of those.
      const unsigned spill =
          fold.shift >= 0 ? (1U << fold.shift) - 1U : (0xffU << (8 + fold.shift)) & 0xffU;
      if ((fold.mask & spill) != 0) {
        return false;
      }
      bits += static_cast<unsigned>(__builtin_popcount(fold.mask));
    }
    if (bits != 4) {
      return false;
    }
    for (unsigned x = 0; x < 64; ++x) {
      for (unsigned k = 0; k < 4; ++k) {
        unsigned got = 0;
        for (unsigned f = 0; f < s.fold_count; ++f) {
          if (s.folds[f].plane == k) {
            got |= shifted(packed(j, x), s.folds[f].shift) & s.folds[f].mask;
          }
        }
        if (got != sp_byte(j, x, k)) {
          return false;
        }
      }
    }
  }
  return true;
}
static_assert(folds_give_p_of_s(),
              "every S-box's four bits reach their planes, each exactly where P puts it");

// The tables: [S-box][quarter][x], a quarter chosen by the outer input bits (first, last) and
// indexed by the middle four, each quarter in both 128-bit halves for VPSHUFB.
struct SpTables {
  alignas(32) std::uint8_t table[8][4][32];
};
constexpr SpTables make_sp_tables() {
  SpTables t{};
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned q = 0; q < 4; ++q) {
      for (unsigned mid = 0; mid < 16; ++mid) {
        const unsigned x = (q >> 1) << 5 | mid << 1 | (q & 1U);
        t.table[j][q][mid] = t.table[j][q][16 + mid] = packed(j, x);
      }
    }
  }
  return t;
}
constexpr SpTables sp_tables = make_sp_tables();

// One round's key, as the round uses it: for each S-box one byte, in every byte of a dword for
// a broadcast. An even S-box's: its middle group bits at bits 7..4 and its last at bit 3, where
// its index and last bit are cut from its plane, and its first at bit 0, where the plane before
// holds it. An odd one's: its middle bits at 3..0 and its first at bit 4, and its last at bit
// 7, where the plane after holds it. Each is XORed into both planes an S-box reads, and the
// bits it reads there take the right key bits.
struct RoundKey {
  alignas(32) std::uint32_t group[8];
};

// The round keys as eight bytes a round, byte j S-box j's as RoundKey holds it, by the
// schedule's pairs: what a half-set round broadcasts (and shuffles out each slot's), and what
// RoundKey spreads.
struct RoundBytes {
  alignas(32) std::uint8_t group[des_rounds][8];
};

// The schedule's groups (byte key_lane(j) of a pair: the six bits, first most significant) to
// these bytes.
void expand_round_bytes(const unsigned long* schedule, RoundBytes& keys) {
  // Four pairs a pass, two a load: index `first` gathers a half's pair into its first quarter,
  // `second` into its second; the quarters, ORed, are pairs 0, 2, 1, 3 and a qword permute
  // puts them in order.
  alignas(32) static constexpr std::uint8_t index[2][32] = {
      {key_lane(0), key_lane(1), key_lane(2), key_lane(3), key_lane(4), key_lane(5), key_lane(6),
       key_lane(7), 0x80,        0x80,        0x80,        0x80,        0x80,        0x80,
       0x80,        0x80,        key_lane(0), key_lane(1), key_lane(2), key_lane(3), key_lane(4),
       key_lane(5), key_lane(6), key_lane(7), 0x80,        0x80,        0x80,        0x80,
       0x80,        0x80,        0x80,        0x80},
      {0x80,        0x80,        0x80,        0x80,        0x80,        0x80,        0x80,
       0x80,        key_lane(0), key_lane(1), key_lane(2), key_lane(3), key_lane(4), key_lane(5),
       key_lane(6), key_lane(7), 0x80,        0x80,        0x80,        0x80,        0x80,
       0x80,        0x80,        0x80,        key_lane(0), key_lane(1), key_lane(2), key_lane(3),
       key_lane(4), key_lane(5), key_lane(6), key_lane(7)}};
  const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(index[0]));
  const __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(index[1]));
  // An even S-box's key is (g << 3 & 0xf8) | (g >> 5 & 1), an odd one's (g >> 1 & 0x1f) |
  // (g << 7 & 0x80), and byte j is S-box j % 8's. The word shifts carry bits across bytes only
  // where the masks drop them.
  const __m256i even = _mm256_set1_epi16(0x0080);
  for (std::size_t q = 0; q < des_rounds; q += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(schedule + 2 * q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(schedule + 2 * q + 4));
    const __m256i g = _mm256_permute4x64_epi64(
        _mm256_or_si256(_mm256_shuffle_epi8(a, first), _mm256_shuffle_epi8(b, second)), 0xd8);
    const __m256i e = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(g, 3), _mm256_set1_epi8(static_cast<char>(0xf8))),
        _mm256_and_si256(_mm256_srli_epi16(g, 5), _mm256_set1_epi8(1)));
    const __m256i o = _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi16(g, 1), _mm256_set1_epi8(0x1f)),
        _mm256_and_si256(_mm256_slli_epi16(g, 7), _mm256_set1_epi8(static_cast<char>(0x80))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys.group[q]), _mm256_blendv_epi8(o, e, even));
  }
}

// RoundKey for every round, in the order the rounds read them: byte j of a round's eight in
// every byte of dword j.
void expand_keys(const RoundBytes& bytes, bool reversed, RoundKey (&keys)[des_rounds]) {
  alignas(32) static constexpr std::uint8_t spread[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5,
                                                          5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
  const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread));
  for (std::size_t i = 0; i < des_rounds; ++i) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, bytes.group[pair_for_round(i, reversed)], sizeof eight);
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(keys[i].group),
        _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(eight)), index));
  }
}

struct Planes {
  __m256i p[4]; // bytes 0..3 of a half
};

__attribute__((always_inline)) inline __m256i bytes(unsigned v) {
  return _mm256_set1_epi8(static_cast<char>(v));
}

// VPBLENDVB, which takes `b`'s bytes where `mask`'s top bit is set. An asm: GCC otherwise
// turns the mask into a full compare first, one more operation for every blend. Registers
// only: offered memory, clang stores `b` there first. MemorySanitizer
// reports an asm's poisoned operands, so its build takes the intrinsic, which it follows.
__attribute__((always_inline)) inline __m256i blend(__m256i a, __m256i b, __m256i mask) {
#if defined(DES_ALG_MEMORY_SANITIZED)
  return _mm256_blendv_epi8(a, b, mask);
#else
  __m256i out;
  __asm__("vpblendvb %3, %2, %1, %0" : "=x"(out) : "x"(a), "x"(b), "x"(mask));
  return out;
#endif
}

// Clang loads an S-box's tables as early as it can, into registers the round needs, and
// spills: the address is made to wait for the index. GCC loads them where they are used, and
// MemorySanitizer would report the asm's poisoned operand.
template <typename T>
__attribute__((always_inline)) inline void tables_after(T*& q, __m256i index) {
#if defined(__clang__) && !defined(DES_ALG_MEMORY_SANITIZED)
  __asm__("" : "+r"(q) : "x"(index));
#else
  static_cast<void>(q), static_cast<void>(index);
#endif
}

// S-box j's looked-up byte from R under the round key. The middle four input bits are a nibble
// of one plane (the high one for even j), the outer two are moved to bit 7 for the blends.
template <unsigned j>
__attribute__((always_inline)) inline __m256i sbox(const Planes& r, const RoundKey& key,
                                                   const SpTables& tables) {
  const __m256i k = _mm256_set1_epi32(static_cast<int>(key.group[j]));
  const __m256i t = _mm256_xor_si256(r.p[j / 2], k);
  __m256i index, first, last;
  if constexpr (j % 2 == 0) {
    index = _mm256_and_si256(_mm256_srli_epi16(t, 4), bytes(0x0f));
    last = _mm256_slli_epi16(t, 4);
    first = _mm256_slli_epi16(_mm256_xor_si256(r.p[(j / 2 + 3) % 4], k), 7);
  } else {
    index = _mm256_and_si256(t, bytes(0x0f));
    first = _mm256_slli_epi16(t, 3);
    last = _mm256_xor_si256(r.p[(j / 2 + 1) % 4], k);
  }
  const auto* q = reinterpret_cast<const __m256i*>(tables.table[j]);
  tables_after(q, index);
  const __m256i q0 = _mm256_shuffle_epi8(_mm256_load_si256(q), index);
  const __m256i q1 = _mm256_shuffle_epi8(_mm256_load_si256(q + 1), index);
  const __m256i q2 = _mm256_shuffle_epi8(_mm256_load_si256(q + 2), index);
  const __m256i q3 = _mm256_shuffle_epi8(_mm256_load_si256(q + 3), index);
  return blend(blend(q0, q1, last), blend(q2, q3, last), first);
}

template <int shift> __attribute__((always_inline)) inline __m256i shift_bytes(__m256i y) {
  if constexpr (shift > 0) {
    return _mm256_slli_epi16(y, shift);
  } else if constexpr (shift < 0) {
    return _mm256_srli_epi16(y, -shift);
  } else {
    return y;
  }
}

// The folds' masks, each in every byte, read from memory by the ANDs: built in registers they
// would be kept there and spilled.
struct FoldMasks {
  alignas(32) std::uint8_t mask[8][4][32];
};
constexpr FoldMasks make_fold_masks() {
  FoldMasks m{};
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned f = 0; f < layouts.sbox[j].fold_count; ++f) {
      for (unsigned b = 0; b < 32; ++b) {
        m.mask[j][f][b] = layouts.sbox[j].folds[f].mask;
      }
    }
  }
  return m;
}
constexpr FoldMasks fold_masks = make_fold_masks();

template <unsigned j, unsigned f>
__attribute__((always_inline)) inline void fold(Planes& l, __m256i y, const FoldMasks& masks) {
  if constexpr (f < layouts.sbox[j].fold_count) {
    constexpr Fold fd = layouts.sbox[j].folds[f];
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.mask[j][f]));
    l.p[fd.plane] =
        _mm256_xor_si256(l.p[fd.plane], _mm256_and_si256(shift_bytes<fd.shift>(y), mask));
    fold<j, f + 1>(l, y, masks);
  }
}

template <unsigned j>
__attribute__((always_inline)) inline void sbox_into(Planes& l, const Planes& r,
                                                     const RoundKey& key, const SpTables& tables,
                                                     const FoldMasks& masks) {
  fold<j, 0>(l, sbox<j>(r, key, tables), masks);
}

// L ^= f(R, K). The masks' and tables' addresses are made opaque to the compiler each round, so
// that it reads them where they are used rather than hoisting them into registers it must
// spill (clang also narrows the tables, whose halves it sees are equal, to 16-byte broadcasts).
__attribute__((always_inline)) inline void round(Planes& l, const Planes& r, const RoundKey& key) {
  const FoldMasks* masks = &fold_masks;
  const SpTables* tables = &sp_tables;
  __asm__("" : "+r"(masks), "+r"(tables));
  sbox_into<0>(l, r, key, *tables, *masks);
  sbox_into<1>(l, r, key, *tables, *masks);
  sbox_into<2>(l, r, key, *tables, *masks);
  sbox_into<3>(l, r, key, *tables, *masks);
  sbox_into<4>(l, r, key, *tables, *masks);
  sbox_into<5>(l, r, key, *tables, *masks);
  sbox_into<6>(l, r, key, *tables, *masks);
  sbox_into<7>(l, r, key, *tables, *masks);
}

// Two blocks of a 128-bit half as eight words, word w their bytes w, and back.
alignas(32) constexpr std::uint8_t pair_bytes[32] = {0,  8,  1,  9,  2,  10, 3, 11, 4, 12, 5,
                                                     13, 6,  14, 7,  15, 0,  8, 1,  9, 2,  10,
                                                     3,  11, 4,  12, 5,  13, 6, 14, 7, 15};
alignas(32) constexpr std::uint8_t unpair_bytes[32] = {0,  2,  4,  6,  8,  10, 12, 14, 1,  3, 5,
                                                       7,  9,  11, 13, 15, 0,  2,  4,  6,  8, 10,
                                                       12, 14, 1,  3,  5,  7,  9,  11, 13, 15};

// Eight rows of eight words in each 128-bit half, transposed (its own inverse): row i's word w
// becomes row w's word i.
inline void transpose_words(__m256i (&x)[8]) {
  const __m256i a0 = _mm256_unpacklo_epi16(x[0], x[1]), a1 = _mm256_unpackhi_epi16(x[0], x[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(x[2], x[3]), a3 = _mm256_unpackhi_epi16(x[2], x[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(x[4], x[5]), a5 = _mm256_unpackhi_epi16(x[4], x[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(x[6], x[7]), a7 = _mm256_unpackhi_epi16(x[6], x[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  x[0] = _mm256_unpacklo_epi64(b0, b4);
  x[1] = _mm256_unpackhi_epi64(b0, b4);
  x[2] = _mm256_unpacklo_epi64(b1, b5);
  x[3] = _mm256_unpackhi_epi64(b1, b5);
  x[4] = _mm256_unpacklo_epi64(b2, b6);
  x[5] = _mm256_unpackhi_epi64(b2, b6);
  x[6] = _mm256_unpacklo_epi64(b3, b7);
  x[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Eight bytes in every lane as an 8 x 8 bit matrix, transposed (its own inverse): bit u of row b
// becomes bit b of row u.
inline void transpose_bits(__m256i (&x)[8]) {
  constexpr unsigned masks[3] = {0x0f, 0x33, 0x55};
#pragma GCC unroll 3
  for (unsigned s = 0; s < 3; ++s) {
    const unsigned d = 4U >> s;
    const __m256i m = bytes(masks[s]);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      if ((i & d) == 0) {
        const __m256i t = _mm256_and_si256(
            _mm256_xor_si256(_mm256_srli_epi16(x[i], static_cast<int>(d)), x[i + d]), m);
        x[i + d] = _mm256_xor_si256(x[i + d], t);
        x[i] = _mm256_xor_si256(x[i], _mm256_slli_epi16(t, static_cast<int>(d)));
      }
    }
  }
}

// One whole set of 32 blocks at `p`.
void set_of_blocks(const RoundKey (&keys)[des_rounds], unsigned char* p) {
  __m256i x[8];
  const __m256i pair = _mm256_load_si256(reinterpret_cast<const __m256i*>(pair_bytes));
  for (unsigned i = 0; i < 8; ++i) {
    x[i] =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)), pair);
  }
  transpose_words(x); // row b: byte b of every block
  transpose_bits(x);  // row u: bit u of the blocks' bytes, byte 0's at bit 0
  // IP: L's byte k is row 6 - 2k, R's row 7 - 2k (the blocks' bits 2, 4, 6, 8 and 1, 3, 5, 7 of
  // their bytes, the last byte's first).
  Planes l{{x[6], x[4], x[2], x[0]}}, r{{x[7], x[5], x[3], x[1]}};
#pragma GCC unroll 1
  for (std::size_t i = 0; i < des_rounds; i += 2) {
    round(l, r, keys[i]);
    round(r, l, keys[i + 1]);
  }
  // The output R16 || L16 through FP: the same steps back.
  for (unsigned k = 0; k < 4; ++k) {
    x[6 - 2 * k] = r.p[k];
    x[7 - 2 * k] = l.p[k];
  }
  transpose_bits(x);
  transpose_words(x);
  const __m256i unpair = _mm256_load_si256(reinterpret_cast<const __m256i*>(unpair_bytes));
  for (unsigned i = 0; i < 8; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * i), _mm256_shuffle_epi8(x[i], unpair));
  }
}

// Sixteen blocks or fewer fill half a set's lanes. A half set holds each half of the block in
// two registers, each 128-bit half a plane of 16 blocks: d[m] is planes m and m + 2. A round
// then runs in four slots, slot s being S-box s in the low half and S-box s + 4 in the high
// half: the two read their planes from the same register at the same bits, so one slot costs
// what one S-box of a whole set does. What the S-boxes fold into planes in the other half is
// summed and goes across with the sum's halves swapped.
constexpr std::size_t half_set_blocks = avx2_half_set_blocks;

struct HalfPlanes {
  __m256i d[2]; // planes 0 and 2, planes 1 and 3
};

__attribute__((always_inline)) inline __m256i swap_halves(__m256i x) {
  return _mm256_permute2x128_si256(x, x, 0x01);
}

// Slot s's tables: S-box s's quarter in the low half, S-box s + 4's in the high.
struct HalfTables {
  alignas(32) std::uint8_t table[4][4][32];
};
constexpr HalfTables make_half_tables() {
  HalfTables t{};
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned q = 0; q < 4; ++q) {
      for (unsigned i = 0; i < 16; ++i) {
        t.table[s][q][i] = sp_tables.table[s][q][i];
        t.table[s][q][16 + i] = sp_tables.table[s + 4][q][i];
      }
    }
  }
  return t;
}
constexpr HalfTables half_tables = make_half_tables();

// A slot's folds: into register `reg`, from the looked-up bytes or their halves swapped, shifted,
// under a mask per half. Each of the two S-boxes' folds lands in one half of one of them.
struct HalfFold {
  unsigned reg;
  bool swapped;
  int shift;
  std::uint8_t mask[2]; // low half, high half
};
struct HalfSlot {
  HalfFold folds[8];
  unsigned fold_count;
  bool any_swapped;
};
struct HalfSlots {
  HalfSlot slot[4];
};
constexpr HalfSlots make_half_slots() {
  HalfSlots h{};
  for (unsigned s = 0; s < 4; ++s) {
    HalfSlot& slot = h.slot[s];
    for (unsigned half = 0; half < 2; ++half) {
      const SboxLayout& layout = layouts.sbox[s + 4 * half];
      for (unsigned f = 0; f < layout.fold_count; ++f) {
        const Fold& fold = layout.folds[f];
        const unsigned reg = fold.plane % 2, into = fold.plane / 2;
        const bool swapped = into != half;
        unsigned g = 0;
        while (g < slot.fold_count &&
               !(slot.folds[g].reg == reg && slot.folds[g].swapped == swapped &&
                 slot.folds[g].shift == fold.shift)) {
          ++g;
        }
        if (g == slot.fold_count) {
          slot.folds[slot.fold_count++] = {reg, swapped, fold.shift, {0, 0}};
        }
        slot.folds[g].mask[into] = static_cast<std::uint8_t>(slot.folds[g].mask[into] | fold.mask);
        slot.any_swapped = slot.any_swapped || swapped;
      }
    }
  }
  return h;
}
constexpr HalfSlots half_slots = make_half_slots();

// The folds' masks as the looked-up bytes hold them: a swapped fold takes its bits before the
// swap, so its mask has its halves exchanged (what lands in one half comes from the other).
struct HalfFoldMasks {
  alignas(32) std::uint8_t mask[4][8][32];
};
constexpr HalfFoldMasks make_half_fold_masks() {
  HalfFoldMasks m{};
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned g = 0; g < half_slots.slot[s].fold_count; ++g) {
      const HalfFold& fold = half_slots.slot[s].folds[g];
      for (unsigned b = 0; b < 32; ++b) {
        m.mask[s][g][b] = fold.mask[(b / 16) ^ (fold.swapped ? 1U : 0U)];
      }
    }
  }
  return m;
}
constexpr HalfFoldMasks half_fold_masks = make_half_fold_masks();

// The constants a half-set round reads from memory, behind one address the compiler cannot
// hoist (as the whole set's fold masks).
// Which of a round's eight key bytes each half of slot s takes: S-box s's in the low half,
// S-box s + 4's in the high one.
struct SlotKeyIndex {
  alignas(32) std::uint8_t index[4][32];
};
constexpr SlotKeyIndex make_slot_key_index() {
  SlotKeyIndex k{};
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned b = 0; b < 32; ++b) {
      k.index[s][b] = static_cast<std::uint8_t>(b < 16 ? s : s + 4);
    }
  }
  return k;
}
constexpr SlotKeyIndex slot_key_index = make_slot_key_index();

struct HalfConstants {
  const HalfFoldMasks* masks;
  const SlotKeyIndex* keys;
  const HalfTables* tables;
};

// A round's folds into register `reg` of L that go across (`swapped`) or stay, every slot's.
struct HalfTerms {
  unsigned count;
  unsigned slot[12];
  unsigned fold[12];
};
constexpr HalfTerms half_terms(unsigned reg, bool swapped) {
  HalfTerms t{};
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned g = 0; g < half_slots.slot[s].fold_count; ++g) {
      const HalfFold& fold = half_slots.slot[s].folds[g];
      if (fold.reg == reg && fold.swapped == swapped) {
        t.slot[t.count] = s;
        t.fold[t.count++] = g;
      }
    }
  }
  return t;
}
constexpr bool every_fold_summed_once() {
  unsigned n = 0;
  for (unsigned reg = 0; reg < 2; ++reg) {
    n += half_terms(reg, false).count + half_terms(reg, true).count;
    if (half_terms(reg, true).count == 0) {
      return false;
    }
  }
  unsigned folds = 0;
  for (unsigned s = 0; s < 4; ++s) {
    folds += half_slots.slot[s].fold_count;
  }
  return n == folds;
}
static_assert(every_fold_summed_once(),
              "each fold in one sum, and both registers take some across");

// The order of a sum's XORs, so that it waits on its last fold and little more: the two
// earliest values are XORed first, again and again. A fold's value is ready, in steps of
// two-cycle operations after its slot's keyed plane, when its looked-up byte is (an odd slot's
// index is one AND, an even one's a shift and an AND: 4 and 5 steps), plus one for the AND and
// one for a shift. Values 0..count-1 are the folds, then `extra` more: L, and what goes across
// (swapped, a step and a half later than its sum).
struct SumPlan {
  unsigned values;
  unsigned ready[16];
  unsigned merges;
  unsigned into[15], from[15];
  unsigned root;
};
constexpr SumPlan make_sum_plan(unsigned reg, bool swapped, unsigned extra_ready[2],
                                unsigned extras) {
  SumPlan p{};
  const HalfTerms t = half_terms(reg, swapped);
  bool alive[16] = {};
  for (unsigned i = 0; i < t.count; ++i) {
    const unsigned s = t.slot[i];
    p.ready[i] = 2 * ((s % 2 == 0 ? 5U : 4U) + 1U +
                      (half_slots.slot[s].folds[t.fold[i]].shift != 0 ? 1 : 0));
  }
  p.values = t.count;
  for (unsigned e = 0; e < extras; ++e) {
    p.ready[p.values++] = extra_ready[e];
  }
  for (unsigned i = 0; i < p.values; ++i) {
    alive[i] = true;
  }
  for (unsigned left = p.values; left > 1; --left) {
    unsigned a = 16, b = 16;
    for (unsigned i = 0; i < p.values; ++i) {
      if (!alive[i]) {
        continue;
      }
      if (a == 16 || p.ready[i] < p.ready[a]) {
        b = a;
        a = i;
      } else if (b == 16 || p.ready[i] < p.ready[b]) {
        b = i;
      }
    }
    const unsigned later = p.ready[a] > p.ready[b] ? p.ready[a] : p.ready[b];
    p.into[p.merges] = a;
    p.from[p.merges++] = b;
    p.ready[a] = later + 2;
    alive[b] = false;
  }
  for (unsigned i = 0; i < p.values; ++i) {
    p.root = alive[i] ? i : p.root;
  }
  return p;
}
constexpr SumPlan across_plan(unsigned reg) {
  unsigned none[2] = {};
  return make_sum_plan(reg, true, none, 0);
}
constexpr SumPlan stay_plan(unsigned reg) {
  const SumPlan across = across_plan(reg);
  unsigned extra[2] = {0, across.ready[across.root] + 3}; // L, then its swapped sum
  return make_sum_plan(reg, false, extra, 2);
}

template <unsigned reg, bool swapped, unsigned i>
__attribute__((always_inline)) inline __m256i half_term(const __m256i (&y)[4],
                                                        const HalfFoldMasks& masks) {
  constexpr HalfTerms list = half_terms(reg, swapped);
  constexpr unsigned s = list.slot[i], g = list.fold[i];
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.mask[s][g]));
  return _mm256_and_si256(shift_bytes<half_slots.slot[s].folds[g].shift>(y[s]), mask);
}

// An XOR as the plan orders it: GCC would otherwise rewrite a sum into one chain through every
// fold. MemorySanitizer takes an asm operand for a use.
__attribute__((always_inline)) inline __m256i settled(__m256i v) {
#ifndef DES_ALG_MEMORY_SANITIZED
  __asm__("" : "+x"(v));
#endif
  return v;
}

// The folds into register `reg` that go across (`swapped`) or stay, and `extras` (L, and the
// swapped sum), XORed in the plan's order.
template <unsigned reg, bool swapped, std::size_t... term, std::size_t... merge>
__attribute__((always_inline)) inline __m256i
half_sum(const __m256i (&y)[4], const HalfFoldMasks& masks, __m256i l, __m256i across,
         std::index_sequence<term...>, std::index_sequence<merge...>) {
  constexpr SumPlan plan = swapped ? across_plan(reg) : stay_plan(reg);
  constexpr unsigned n = half_terms(reg, swapped).count;
  __m256i v[n + 2] = {half_term<reg, swapped, term>(y, masks)..., l, across};
  ((v[plan.into[merge]] = settled(_mm256_xor_si256(v[plan.into[merge]], v[plan.from[merge]]))),
   ...);
  return v[plan.root];
}
template <unsigned reg, bool swapped>
__attribute__((always_inline)) inline __m256i
half_sum(const __m256i (&y)[4], const HalfFoldMasks& masks, __m256i l, __m256i across) {
  constexpr SumPlan plan = swapped ? across_plan(reg) : stay_plan(reg);
  return half_sum<reg, swapped>(y, masks, l, across,
                                std::make_index_sequence<half_terms(reg, swapped).count>(),
                                std::make_index_sequence<plan.merges>());
}

// Slot s's looked-up bytes: its two S-boxes from R under the round's eight key bytes `key`, in
// every quarter (byte j S-box j's). `r_swapped` is R with its halves swapped.
template <unsigned s>
__attribute__((always_inline)) inline __m256i
half_slot(const HalfPlanes& r, const HalfPlanes& r_swapped, __m256i key, const HalfConstants& c) {
  const __m256i k = _mm256_shuffle_epi8(
      key, _mm256_load_si256(reinterpret_cast<const __m256i*>(c.keys->index[s])));
  const __m256i t = _mm256_xor_si256(r.d[s / 2], k);
  __m256i index, first, last;
  if constexpr (s % 2 == 0) {
    // The plane before: for slot 0 planes 3 and 1, for slot 2 planes 0 and 2.
    const __m256i before = s == 0 ? r_swapped.d[1] : r.d[0];
    index = _mm256_and_si256(_mm256_srli_epi16(t, 4), bytes(0x0f));
    last = _mm256_slli_epi16(t, 4);
    first = _mm256_slli_epi16(_mm256_xor_si256(before, k), 7);
  } else {
    // The plane after: for slot 1 planes 1 and 3, for slot 3 planes 2 and 0.
    const __m256i after = s == 1 ? r.d[1] : r_swapped.d[0];
    index = _mm256_and_si256(t, bytes(0x0f));
    first = _mm256_slli_epi16(t, 3);
    last = _mm256_xor_si256(after, k);
  }
  const auto* q = reinterpret_cast<const __m256i*>(c.tables->table[s]);
  tables_after(q, index);
  const __m256i q0 = _mm256_shuffle_epi8(_mm256_load_si256(q), index);
  const __m256i q1 = _mm256_shuffle_epi8(_mm256_load_si256(q + 1), index);
  const __m256i q2 = _mm256_shuffle_epi8(_mm256_load_si256(q + 2), index);
  const __m256i q3 = _mm256_shuffle_epi8(_mm256_load_si256(q + 3), index);
  return blend(blend(q0, q1, last), blend(q2, q3, last), first);
}

// L ^= f(R): the folds that stay XORed into L, those that go across summed first and swapped
// once a register.
__attribute__((always_inline)) inline void half_round(HalfPlanes& l, const HalfPlanes& r,
                                                      const std::uint8_t* key) {
  HalfConstants c{&half_fold_masks, &slot_key_index, &half_tables};
  __asm__("" : "+r"(c.masks), "+r"(c.keys), "+r"(c.tables));
  std::uint64_t bytes8 = 0;
  std::memcpy(&bytes8, key, sizeof bytes8);
  const __m256i k = _mm256_set1_epi64x(static_cast<long long>(bytes8));
  const HalfPlanes r_swapped{{swap_halves(r.d[0]), swap_halves(r.d[1])}};
  const __m256i y[4] = {half_slot<0>(r, r_swapped, k, c), half_slot<1>(r, r_swapped, k, c),
                        half_slot<2>(r, r_swapped, k, c), half_slot<3>(r, r_swapped, k, c)};
  const __m256i none = _mm256_setzero_si256();
  const __m256i across0 = half_sum<0, true>(y, *c.masks, none, none);
  const __m256i across1 = half_sum<1, true>(y, *c.masks, none, none);
  l.d[0] = half_sum<0, false>(y, *c.masks, l.d[0], swap_halves(across0));
  l.d[1] = half_sum<1, false>(y, *c.masks, l.d[1], swap_halves(across1));
}

// A half set of `count` blocks (1 to 16) at `p`, read and written in place, the lanes past the
// run zero: the whole set's IP and FP over the low halves (the high ones zero), the rounds over
// half planes.
void half_set_of_blocks(const RoundBytes& keys, bool reversed, unsigned char* p,
                        std::size_t count) {
  __m256i x[8];
  const __m256i pair = _mm256_load_si256(reinterpret_cast<const __m256i*>(pair_bytes));
  for (unsigned i = 0; i < 8; ++i) {
    __m128i two = _mm_setzero_si128();
    if (2 * i + 2 <= count) {
      two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    } else if (2 * i + 1 == count) {
      two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
    x[i] = _mm256_shuffle_epi8(_mm256_zextsi128_si256(two), pair);
  }
  transpose_words(x);
  transpose_bits(x);
  HalfPlanes l{
      {_mm256_permute2x128_si256(x[6], x[2], 0x20), _mm256_permute2x128_si256(x[4], x[0], 0x20)}},
      r{{_mm256_permute2x128_si256(x[7], x[3], 0x20), _mm256_permute2x128_si256(x[5], x[1], 0x20)}};
#pragma GCC unroll 1
  for (std::size_t i = 0; i < des_rounds; i += 2) {
    half_round(l, r, keys.group[pair_for_round(i, reversed)]);
    half_round(r, l, keys.group[pair_for_round(i + 1, reversed)]);
  }
  x[6] = r.d[0];
  x[4] = r.d[1];
  x[2] = swap_halves(r.d[0]);
  x[0] = swap_halves(r.d[1]);
  x[7] = l.d[0];
  x[5] = l.d[1];
  x[3] = swap_halves(l.d[0]);
  x[1] = swap_halves(l.d[1]);
  transpose_bits(x);
  transpose_words(x);
  const __m256i unpair = _mm256_load_si256(reinterpret_cast<const __m256i*>(unpair_bytes));
  for (unsigned i = 0; i < 8; ++i) {
    const __m128i two = _mm256_castsi256_si128(_mm256_shuffle_epi8(x[i], unpair));
    if (2 * i + 2 <= count) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), two);
    } else if (2 * i + 1 == count) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16 * i), two);
    }
  }
}

} // namespace

// A run of a half set or less: its eight key bytes a round alone, in a frame of its own.
DES_ALG_NOINLINE std::size_t avx2_half_set_run(const unsigned long* decryption_schedule,
                                               unsigned char* data, std::size_t count,
                                               bool encrypt) {
  RoundBytes keys;
  expand_round_bytes(decryption_schedule, keys);
  half_set_of_blocks(keys, encrypt, data, count);
  return count;
}

// A longer run (or any): whole sets, then a rest as a short whole set or a half set.
std::size_t avx2_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt) {
  RoundKey keys[des_rounds];
  {
    RoundBytes eight; // its place in the frame is free again for a short whole set
    expand_round_bytes(decryption_schedule, eight);
    expand_keys(eight, encrypt, keys);
  }
  std::size_t done = 0;
  for (; count - done > half_set_blocks; done += byte_slice_batch) {
    if (count - done >= byte_slice_batch) {
      set_of_blocks(keys, data + 8 * done);
    } else {
      // A short whole set in a buffer of this frame (the scrub after the call covers it), the
      // lanes past the run zero.
      alignas(32) unsigned char rest[8 * byte_slice_batch] = {};
      const std::size_t bytes = 8 * (count - done);
      std::memcpy(rest, data + 8 * done, bytes);
      set_of_blocks(keys, rest);
      std::memcpy(data + 8 * done, rest, bytes);
      return count;
    }
  }
  if (done < count) {
    avx2_half_set_run(decryption_schedule, data + 8 * done, count - done, encrypt);
  }
  return count;
}

} // namespace des_alg
