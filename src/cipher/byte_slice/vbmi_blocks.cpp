// The byte-plane transform on x86-64 with AVX-512 VBMI and GFNI (byte_slice.hpp). A set of up
// to 32 blocks is held as eight byte planes of 256 bits, one block per byte lane. GFNI's affine
// step does the bit work: on the way in and out each block's 8 x 8 bit matrix is transposed in
// one instruction (IP and FP are that and a renaming), and in a round each S-box's six input
// bits are two affine maps of two planes, XORed with the round key's group in the same step as
// each other. Each byte of P(S(x)) that the S-box reaches is then one VPERMI2B over its 64-byte
// table, XORed into that plane of L. The last set is loaded and stored under a mask, so a run's
// every block goes through and nothing is read or written past its end.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/byte_slice/sp_bytes.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"

namespace des_alg {
namespace {

// Planes hold their bytes bit-reversed, as the transposing affine step leaves them: bit i of a
// plane's byte is the standard's bit i + 1 of that byte (bit 1 the most significant).
constexpr std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    r = static_cast<std::uint8_t>(r | (((b >> i) & 1U) << (7 - i)));
  }
  return r;
}

using byte_planes::key_lane;
using byte_planes::reaches; // a byte and its reversal are zero together

// Byte k of P(S_j(x)) (sp_bytes.hpp) as a plane holds it.
constexpr std::uint8_t plane_byte(unsigned j, unsigned x, unsigned k) {
  return reversed(byte_planes::sp_byte(j, x, k));
}

struct SpTables {
  alignas(64) std::uint8_t table[8][4][64]; // [S-box][plane][x]; planes it never reaches stay 0
};

constexpr SpTables make_sp_tables() {
  SpTables t{};
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned x = 0; x < 64; ++x) {
        t.table[j][k][x] = plane_byte(j, x, k);
      }
    }
  }
  return t;
}
constexpr SpTables sp_tables = make_sp_tables();

// A GF(2) affine map of each byte (GF2P8AFFINEQB's matrix: the row of output bit i is byte
// 7 - i), from pairs (output bit, input bit).
struct BitMove {
  unsigned to, from;
};
template <std::size_t n> constexpr std::uint64_t bit_matrix(const BitMove (&moves)[n]) {
  std::uint64_t m = 0;
  for (const BitMove& b : moves) {
    m |= std::uint64_t{1U << b.from} << (8 * (7 - b.to));
  }
  return m;
}

// E's selection as two maps into the six index bits (first bit of x most significant): for an
// even S-box the last bit of the plane before and the top five of its own, for an odd one the
// low five of its own and the top bit of the next.
constexpr BitMove even_before[] = {{5, 7}};
constexpr BitMove even_own[] = {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}};
constexpr BitMove odd_own[] = {{5, 3}, {4, 4}, {3, 5}, {2, 6}, {1, 7}};
constexpr BitMove odd_next[] = {{0, 0}};
constexpr std::uint64_t matrices[4] = {bit_matrix(even_before), bit_matrix(even_own),
                                       bit_matrix(odd_own), bit_matrix(odd_next)};

// GF2P8AFFINEQB with the data as the matrix and these unit rows as the bytes transposes each
// block's 8 x 8 bit matrix: output byte j's bit i is bit 7 - j of input byte 7 - i.
constexpr std::uint64_t transposing_rows = 0x0102040810204080ULL;

struct Planes {
  __m256i p[4]; // bytes 0..3 of a half
};

__attribute__((always_inline)) inline __m256i map(__m256i x, unsigned which) {
  return _mm256_gf2p8affine_epi64_epi8(
      x, _mm256_set1_epi64x(static_cast<long long>(matrices[which])), 0);
}

// S-box j's six input bits, E's selection, XORed with its group of the round key at `pair`.
template <unsigned j>
__attribute__((always_inline)) inline __m256i sbox_input(const Planes& r,
                                                         const unsigned char* pair) {
  const __m256i key = _mm256_set1_epi8(static_cast<char>(pair[key_lane(j)]));
  if constexpr (j % 2 == 0) {
    return _mm256_ternarylogic_epi64(map(r.p[(j / 2 + 3) % 4], 0), map(r.p[j / 2], 1), key, 0x96);
  } else {
    return _mm256_ternarylogic_epi64(map(r.p[(j - 1) / 2], 2), map(r.p[((j + 1) / 2) % 4], 3), key,
                                     0x96);
  }
}

// Byte k of P(S_j(x)): a 64-byte table over two registers, VPERMI2B taking index bit 5 as the
// choice between them (bits 6 and 7, the key byte's, are not read).
template <unsigned j, unsigned k> __attribute__((always_inline)) inline __m256i lookup(__m256i x) {
  const auto* t = reinterpret_cast<const __m256i*>(sp_tables.table[j][k]);
  return _mm256_permutex2var_epi8(_mm256_load_si256(t), x, _mm256_load_si256(t + 1));
}

// S-boxes j and j + 1 into L: where both reach a plane, one three-way XOR folds both in.
template <unsigned j, unsigned k>
__attribute__((always_inline)) inline void fold(Planes& l, __m256i x0, __m256i x1) {
  if constexpr (reaches(j, k) && reaches(j + 1, k)) {
    const __m256i y0 = lookup<j, k>(x0), y1 = lookup<j + 1, k>(x1); // (clang's is a macro)
    l.p[k] = _mm256_ternarylogic_epi64(l.p[k], y0, y1, 0x96);
  } else if constexpr (reaches(j, k)) {
    l.p[k] = _mm256_xor_si256(l.p[k], lookup<j, k>(x0));
  } else if constexpr (reaches(j + 1, k)) {
    l.p[k] = _mm256_xor_si256(l.p[k], lookup<j + 1, k>(x1));
  }
}

template <unsigned j>
__attribute__((always_inline)) inline void sbox_pair(Planes& l, const Planes& r,
                                                     const unsigned char* pair) {
  const __m256i x0 = sbox_input<j>(r, pair), x1 = sbox_input<j + 1>(r, pair);
  fold<j, 0>(l, x0, x1);
  fold<j, 1>(l, x0, x1);
  fold<j, 2>(l, x0, x1);
  fold<j, 3>(l, x0, x1);
}

// L ^= f(R, K) for the round key at `pair`.
__attribute__((always_inline)) inline void round(Planes& l, const Planes& r,
                                                 const unsigned long* pair) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pair);
  sbox_pair<0>(l, r, bytes);
  sbox_pair<2>(l, r, bytes);
  sbox_pair<4>(l, r, bytes);
  sbox_pair<6>(l, r, bytes);
}

// The permutes' indices, made at compile time: the dword transpose's VPERMT2D exchanges of 4, 2
// and 1 rows ([stage][low row, high row]), and the byte gather within a register and back.
struct Permutes {
  alignas(32) std::int32_t exchange[3][2][8];
  alignas(32) std::uint8_t inward[32];  // byte 4p + b (p < 8, b < 4) from byte 8b + p
  alignas(32) std::uint8_t outward[32]; // and back
};
constexpr Permutes make_permutes() {
  Permutes t{};
  for (unsigned s = 0; s < 3; ++s) {
    const unsigned j = 4U >> s;
    for (unsigned i = 0; i < 8; ++i) {
      t.exchange[s][0][i] = static_cast<std::int32_t>((i & j) != 0 ? 8 + i - j : i);
      t.exchange[s][1][i] = static_cast<std::int32_t>((i & j) != 0 ? 8 + i : i + j);
    }
  }
  for (unsigned p = 0; p < 8; ++p) {
    for (unsigned b = 0; b < 4; ++b) {
      t.inward[4 * p + b] = static_cast<std::uint8_t>(8 * b + p);
      t.outward[8 * b + p] = static_cast<std::uint8_t>(4 * p + b);
    }
  }
  return t;
}
constexpr Permutes permutes = make_permutes();

template <typename T> inline __m256i load(const T (&v)[32 / sizeof(T)]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

// Eight rows of eight dwords, transposed: row i's dword e becomes row e's dword i.
inline void transpose_dwords(__m256i (&x)[8]) {
#pragma GCC unroll 3
  for (unsigned s = 0; s < 3; ++s) {
    const unsigned j = 4U >> s;
    const __m256i low = load(permutes.exchange[s][0]), high = load(permutes.exchange[s][1]);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      if ((i & j) == 0) {
        const __m256i a = x[i], b = x[i + j];
        x[i] = _mm256_permutex2var_epi32(a, low, b);
        x[i + j] = _mm256_permutex2var_epi32(a, high, b);
      }
    }
  }
}

// VPERMB (zero-masked form: GCC 12's unmasked intrinsic warns of its own undefined operand).
inline __m256i permute_bytes(__m256i index, __m256i x) {
  return _mm256_maskz_permutexvar_epi8(~__mmask32{0}, index, x);
}

// Register i holds blocks 4i..4i+3 of the set: how many of those are within its `count`.
inline std::size_t blocks_in(unsigned i, std::size_t count) {
  const std::size_t first = 4 * i;
  return count > first ? (count - first < 4 ? count - first : 4) : 0;
}

// Only the register that holds the run's end is loaded and stored under a mask, and registers
// past it not at all: a masked access to memory it leaves alone still costs a fault-suppression
// assist on some CPUs when that memory is unmapped, which a short call pays many times over.
inline __m256i load_blocks(const unsigned char* p, std::size_t have) {
  if (have == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  return have == 0 ? _mm256_setzero_si256()
                   : _mm256_maskz_loadu_epi64(static_cast<__mmask8>((1U << have) - 1U), p);
}
inline void store_blocks(unsigned char* p, std::size_t have, __m256i blocks) {
  if (have == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), blocks);
  } else if (have != 0) {
    _mm256_mask_storeu_epi64(p, static_cast<__mmask8>((1U << have) - 1U), blocks);
  }
}

// One set of `count` (1..32) blocks at `p`, its round keys read in reverse when `reversed`.
template <bool reversed>
void set_of_blocks(const unsigned long* schedule, unsigned char* p, std::size_t count) {
  const __m256i rows = _mm256_set1_epi64x(static_cast<long long>(transposing_rows));
  __m256i x[8];
  const __m256i inward = load(permutes.inward);
  for (unsigned i = 0; i < 8; ++i) {
    x[i] = load_blocks(p + 32 * i, blocks_in(i, count));
    x[i] = permute_bytes(inward, _mm256_gf2p8affine_epi64_epi8(rows, x[i], 0));
  }
  transpose_dwords(x); // row m: byte m of each block's transposed matrix, block 4i + b at 4i + b
  // IP: L's byte k is transposed row 2k + 1, R's row 2k.
  Planes l{{x[1], x[3], x[5], x[7]}}, r{{x[0], x[2], x[4], x[6]}};
#pragma GCC unroll 1
  for (std::size_t i = 0; i < des_rounds; i += 2) {
    round(l, r, schedule + 2 * pair_for_round(i, reversed));
    round(r, l, schedule + 2 * pair_for_round(i + 1, reversed));
  }
  // The output R16 || L16 through FP: the same steps back.
  for (unsigned k = 0; k < 4; ++k) {
    x[2 * k + 1] = r.p[k];
    x[2 * k] = l.p[k];
  }
  transpose_dwords(x);
  const __m256i outward = load(permutes.outward);
  for (unsigned i = 0; i < 8; ++i) {
    const __m256i blocks = _mm256_gf2p8affine_epi64_epi8(rows, permute_bytes(outward, x[i]), 0);
    store_blocks(p + 32 * i, blocks_in(i, count), blocks);
  }
}

} // namespace

std::size_t vbmi_byte_slice_blocks(const unsigned long* decryption_schedule, unsigned char* data,
                                   std::size_t count, bool encrypt) {
  const auto run = encrypt ? set_of_blocks<true> : set_of_blocks<false>;
  for (std::size_t done = 0; done < count; done += byte_slice_batch) {
    const std::size_t rest = count - done;
    run(decryption_schedule, data + 8 * done, rest < byte_slice_batch ? rest : byte_slice_batch);
  }
  return count;
}

} // namespace des_alg
