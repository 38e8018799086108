// The bitsliced transform: many blocks at once, one block per bit lane. Blocks are transposed
// into 64 bit planes (plane c holds bit c of every block), the sixteen rounds run as boolean
// circuits over whole planes, and the planes are transposed back. IP, E, P and FP are only
// wiring: which plane feeds which gate. Round keys arrive as all-ones or all-zero lane masks.
// No branch and no memory address depends on the key or the data.
//
// One source for every vector width: `L` is a GCC/Clang vector of 64-bit elements (16 bytes for
// SSE2 and NEON, 32 for AVX2, 64 for AVX-512). A batch holds 64 x (elements of L) blocks: block
// 64-bit row i of element g is block i x G + g, so a batch is one contiguous run of blocks.
//
// Everything here has internal linkage (an unnamed namespace): each vector width is compiled in
// a file of its own with its own instruction set, and none of its code may be merged with
// another width's by the linker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bitslice_keys.hpp"
#include "des_tables.hpp"
#include "sbox_circuits.hpp"

namespace des_alg {
namespace {
namespace bitslice {

using des_alg::RoundKeyMasks;
constexpr std::size_t rounds = 16;

// Blocks are loaded as little-endian 64-bit words, so the standard's bit n (0 = most
// significant bit of byte 0) is bit 8 x byte + 7 - (bit within the byte) of the word.
constexpr unsigned plane_of(unsigned standard_bit) {
  return 8 * (standard_bit / 8) + 7 - standard_bit % 8;
}

// The inverse of a permutation table: `of[table[j]] == j`.
template <std::size_t N> struct Inverse { std::uint8_t of[N]; };
template <std::size_t N> constexpr Inverse<N> inverse(const std::uint8_t (&table)[N]) {
  Inverse<N> t{};
  for (std::size_t j = 0; j < N; ++j) {
    t.of[table[j]] = static_cast<std::uint8_t>(j);
  }
  return t;
}
// The final permutation is the inverse of the initial one: output bit n is bit of[n] of R||L.
inline constexpr Inverse<64> final_permutation_table = inverse(ip_table);
// f's bit i is S-box output bit p_table[i]: for each S-box output bit, the f bit it feeds.
inline constexpr Inverse<32> p_inverse = inverse(p_table);

// A lane whose every 64-bit element is `mask`.
template <typename L> inline L broadcast(std::uint64_t mask) {
  using Element = std::remove_reference_t<decltype(L{}[0])>;
  return L{} + static_cast<Element>(mask);
}

// One stage of the transpose: exchanges the J x J blocks off the diagonal of every 2J x 2J
// block, with constant shifts and indices once unrolled.
template <unsigned J, typename L> inline void transpose_stage(L (&x)[64], std::uint64_t m) {
  const L mask = broadcast<L>(m);
#pragma GCC unroll 32
  for (unsigned i = 0; i < 32; ++i) {
    const unsigned k = ((i & ~(J - 1)) << 1) | (i & (J - 1)); // rows with bit J clear
    const L t = ((x[k] >> J) ^ x[k | J]) & mask;
    x[k | J] ^= t;
    x[k] ^= t << J;
  }
}

// 64 x 64 bit-matrix transpose in each element: afterwards row c's bit r is the old row r's
// bit c. Six stages exchanging ever smaller blocks.
template <typename L> inline void transpose(L (&x)[64]) {
  transpose_stage<32>(x, 0x00000000ffffffffULL);
  transpose_stage<16>(x, 0x0000ffff0000ffffULL);
  transpose_stage<8>(x, 0x00ff00ff00ff00ffULL);
  transpose_stage<4>(x, 0x0f0f0f0f0f0f0f0fULL);
  transpose_stage<2>(x, 0x3333333333333333ULL);
  transpose_stage<1>(x, 0x5555555555555555ULL);
}

// A round key's bits as the transform reads them. Where a broadcast from memory is one
// instruction (x86-64) they stay 64-bit masks; on NEON, whose load-and-replicate takes no
// offset, they are made into whole lanes once per run, so that each costs one load.
#if defined(__aarch64__)
template <typename L> using KeyLane = L;
#else
template <typename L> using KeyLane = std::uint64_t;
#endif

template <typename L> inline L key_lane(const KeyLane<L>& k) {
  if constexpr (std::is_same_v<KeyLane<L>, L>) {
    return k;
  } else {
    return broadcast<L>(k);
  }
}

// One round: `into` ^= f(`from`, `key`). Every plane index is a compile-time constant, and so is
// every key bit's place.
template <typename L, typename Ops>
inline void round(L (&into)[32], const L (&from)[32], const KeyLane<L> (&key)[48]) {
  // S-box by S-box: its six inputs made right before its circuit and its four outputs folded in
  // right after, so that few lanes are live at once.
#define DES_ALG_SBOX(n)                                                                            \
  {                                                                                                \
    constexpr unsigned e = 6 * (n - 1);                                                            \
    const L a0 = from[e_table[e]] ^ key_lane<L>(key[e]);                             \
    const L a1 = from[e_table[e + 1]] ^ key_lane<L>(key[e + 1]);                     \
    const L a2 = from[e_table[e + 2]] ^ key_lane<L>(key[e + 2]);                     \
    const L a3 = from[e_table[e + 3]] ^ key_lane<L>(key[e + 3]);                     \
    const L a4 = from[e_table[e + 4]] ^ key_lane<L>(key[e + 4]);                     \
    const L a5 = from[e_table[e + 5]] ^ key_lane<L>(key[e + 5]);                     \
    L y0, y1, y2, y3;                                                                              \
    if constexpr (!std::is_void_v<Ops>) {                                                          \
      circuits::sbox##n##_ternary<L, Ops>(a0, a1, a2, a3, a4, a5, y0, y1, y2, y3);                 \
    } else {                                                                                       \
      circuits::sbox##n<L>(a0, a1, a2, a3, a4, a5, y0, y1, y2, y3);                                \
    }                                                                                              \
    constexpr unsigned o = 4 * (n - 1);                                                            \
    into[p_inverse.of[o]] ^= y0;                                                                   \
    into[p_inverse.of[o + 1]] ^= y1;                                                               \
    into[p_inverse.of[o + 2]] ^= y2;                                                               \
    into[p_inverse.of[o + 3]] ^= y3;                                                               \
  }
  DES_ALG_SBOX(1)
  DES_ALG_SBOX(2)
  DES_ALG_SBOX(3)
  DES_ALG_SBOX(4)
  DES_ALG_SBOX(5)
  DES_ALG_SBOX(6)
  DES_ALG_SBOX(7)
  DES_ALG_SBOX(8)
#undef DES_ALG_SBOX
}

// `batches` batches of 64 x G blocks at `data`, in place, under `keys`.
template <typename L, typename Ops = void>
inline void run_batches(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  constexpr std::size_t lanes = sizeof(L) / 8;
#if defined(__aarch64__)
  L lane_keys[rounds][48];
  for (std::size_t r = 0; r < rounds; ++r) {
    for (std::size_t j = 0; j < 48; ++j) {
      lane_keys[r][j] = broadcast<L>(keys.round_key[r][j]);
    }
  }
  const L(&key)[rounds][48] = lane_keys;
#else
  const std::uint64_t(&key)[rounds][48] = keys.round_key;
#endif
  for (std::size_t b = 0; b < batches; ++b, data += 64 * lanes * 8) {
    L planes[64];
#pragma GCC unroll 64
    for (unsigned i = 0; i < 64; ++i) {
      std::memcpy(&planes[i], data + i * lanes * 8, sizeof(L));
    }
    transpose(planes);
    L left[32];
    L right[32];
#pragma GCC unroll 32
    for (unsigned j = 0; j < 32; ++j) {
      left[j] = planes[plane_of(ip_table[j])];
      right[j] = planes[plane_of(ip_table[32 + j])];
    }
    for (std::size_t r = 0; r < rounds; r += 2) {
      round<L, Ops>(left, right, key[r]);
      round<L, Ops>(right, left, key[r + 1]);
    }
    // The output is R16 || L16 through the final permutation.
#pragma GCC unroll 64
    for (unsigned n = 0; n < 64; ++n) {
      const unsigned q = final_permutation_table.of[n];
      planes[plane_of(n)] = q < 32 ? right[q] : left[q - 32];
    }
    transpose(planes);
#pragma GCC unroll 64
    for (unsigned i = 0; i < 64; ++i) {
      std::memcpy(data + i * lanes * 8, &planes[i], sizeof(L));
    }
  }
}

} // namespace bitslice
} // namespace
} // namespace des_alg
