// The byte-plane transform on x86-64 with AVX2 (byte_slice.hpp). A set of 32 blocks is held as
// eight byte planes of 256 bits, one block per byte lane; IP is a byte transpose (a byte shuffle
// and three passes of unpacks) and an 8 x 8 bit transpose across the planes, then a renaming;
// FP the same steps back. A round looks each S-box up once: its four middle input bits index
// VPSHUFB over four 16-byte quarters of a 64-byte table, and its two outer bits choose among
// the quarters by blends. The table's byte holds the S-box's four output bits where P puts them
// in their planes (or beside, where two would share a place, and shifted there), so each plane
// of L takes them by an AND and an XOR. Tables and masks are registers and constants: no
// address depends on the key or the data. A short last set runs in a buffer of the frame, so
// nothing past the run is read or written.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The schedule's groups (byte key_lane(j) of a pair: the six bits, first most significant) to
// round keys, in the order the rounds read them.
void expand_keys(const unsigned long* schedule, bool reversed, RoundKey (&keys)[des_rounds]) {
  alignas(32) static constexpr std::uint8_t spread[32] = {
      key_lane(0), key_lane(0), key_lane(0), key_lane(0), key_lane(1), key_lane(1), key_lane(1),
      key_lane(1), key_lane(2), key_lane(2), key_lane(2), key_lane(2), key_lane(3), key_lane(3),
      key_lane(3), key_lane(3), key_lane(4), key_lane(4), key_lane(4), key_lane(4), key_lane(5),
      key_lane(5), key_lane(5), key_lane(5), key_lane(6), key_lane(6), key_lane(6), key_lane(6),
      key_lane(7), key_lane(7), key_lane(7), key_lane(7)};
  // Dword j is S-box j's group g: an even one's key is (g << 3 & 0xf8) | (g >> 5 & 1), an odd
  // one's (g >> 1 & 0x1f) | (g << 7 & 0x80). The word shifts carry bits across bytes only where
  // the masks drop them.
  const __m256i even = _mm256_set1_epi64x(static_cast<long long>(0x80808080ULL));
  const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread));
  for (std::size_t i = 0; i < des_rounds; ++i) {
    const __m128i pair = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(schedule + 2 * pair_for_round(i, reversed)));
    const __m256i g = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(pair), index);
    const __m256i e = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(g, 3), _mm256_set1_epi8(static_cast<char>(0xf8))),
        _mm256_and_si256(_mm256_srli_epi16(g, 5), _mm256_set1_epi8(1)));
    const __m256i o = _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi16(g, 1), _mm256_set1_epi8(0x1f)),
        _mm256_and_si256(_mm256_slli_epi16(g, 7), _mm256_set1_epi8(static_cast<char>(0x80))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys[i].group), _mm256_blendv_epi8(o, e, even));
  }
}

struct Planes {
  __m256i p[4]; // bytes 0..3 of a half
};

__attribute__((always_inline)) inline __m256i bytes(unsigned v) {
  return _mm256_set1_epi8(static_cast<char>(v));
}

// VPBLENDVB, which takes `b`'s bytes where `mask`'s top bit is set. An asm: GCC otherwise
// turns the mask into a full compare first, one more operation for every blend. MemorySanitizer
// reports an asm's poisoned operands, so its build takes the intrinsic, which it follows.
__attribute__((always_inline)) inline __m256i blend(__m256i a, __m256i b, __m256i mask) {
#if defined(DES_ALG_MEMORY_SANITIZED)
  return _mm256_blendv_epi8(a, b, mask);
#else
  __m256i out;
  __asm__("vpblendvb %3, %2, %1, %0" : "=x"(out) : "x"(a), "xm"(b), "x"(mask));
  return out;
#endif
}

// S-box j's looked-up byte from R under the round key. The middle four input bits are a nibble
// of one plane (the high one for even j), the outer two are moved to bit 7 for the blends.
template <unsigned j>
__attribute__((always_inline)) inline __m256i sbox(const Planes& r, const RoundKey& key) {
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
  const auto* q = reinterpret_cast<const __m256i*>(sp_tables.table[j]);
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
                                                     const RoundKey& key, const FoldMasks& masks) {
  fold<j, 0>(l, sbox<j>(r, key), masks);
}

// L ^= f(R, K). The masks' address is made opaque to the compiler each round, so that it reads
// them where the ANDs use them rather than hoisting them into registers it must spill.
__attribute__((always_inline)) inline void round(Planes& l, const Planes& r, const RoundKey& key) {
  const FoldMasks* masks = &fold_masks;
  __asm__("" : "+r"(masks));
  sbox_into<0>(l, r, key, *masks);
  sbox_into<1>(l, r, key, *masks);
  sbox_into<2>(l, r, key, *masks);
  sbox_into<3>(l, r, key, *masks);
  sbox_into<4>(l, r, key, *masks);
  sbox_into<5>(l, r, key, *masks);
  sbox_into<6>(l, r, key, *masks);
  sbox_into<7>(l, r, key, *masks);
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

} // namespace

std::size_t avx2_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt) {
  RoundKey keys[des_rounds];
  expand_keys(decryption_schedule, encrypt, keys);
  std::size_t done = 0;
  for (; count - done >= byte_slice_batch; done += byte_slice_batch) {
    set_of_blocks(keys, data + 8 * done);
  }
  if (done < count) {
    // The rest in a buffer of this frame (the scrub after the call covers it), the lanes past
    // it zero.
    alignas(32) unsigned char rest[8 * byte_slice_batch] = {};
    const std::size_t bytes = 8 * (count - done);
    std::memcpy(rest, data + 8 * done, bytes);
    set_of_blocks(keys, rest);
    std::memcpy(data + 8 * done, rest, bytes);
  }
  return count;
}

} // namespace des_alg
