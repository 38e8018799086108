// The bitsliced transform: many blocks at once, one block per bit lane. Blocks are transposed
// into 64 bit planes (plane c holds bit c of every block), the sixteen rounds run as boolean
// circuits over whole planes, and the planes are transposed back. IP, E, P and FP are only
// wiring: which plane feeds which gate. Round keys arrive as all-ones or all-zero lane masks.
// Some circuit outputs come out complemented and are folded in so; the round keys make up for
// it (round_key_masks.cpp). No branch and no memory address depends on the key or the data.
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
#include <utility>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/keyed_halves.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {
namespace bitslice {

using des_alg::RoundKeyMasks;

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
// Where the initial permutation puts each plane: bit j of L0||R0 is plane plane_of(ip_table[j]).
constexpr Inverse<64> make_initial_slots() {
  std::uint8_t planes[64] = {};
  for (unsigned j = 0; j < 64; ++j) {
    planes[j] = static_cast<std::uint8_t>(plane_of(ip_table[j]));
  }
  return inverse(planes);
}
inline constexpr Inverse<64> initial_slots = make_initial_slots();
// Where a half's planes are kept, as slots of the left and right arrays. On arm64 planes in
// consecutive slots load and store as one pair (LDP, STP), so the slots follow the pairs a round
// touches together: the two planes of each of E's input pairs (bits 2i + 1 and 2i + 2 of R, which
// two S-boxes read) and two pairs of each S-box's four outputs (folded into L together). Those
// pairs join all 32 planes in cycles; with the output pairings chosen for the fewest cycles
// (one), the slots walk the cycle, and every pair but the one that closes it is adjacent.
// For each S-box output (4(n - 1) + k is S-box n's y_k), the bit of f that P moves it to.
inline constexpr Inverse<32> p_inverse = inverse(p_table);
constexpr unsigned input_partner(unsigned bit) { // E reads bits 2i + 1 and 2i + 2 together
  return bit % 2 == 1 ? (bit + 1) % 32 : (bit + 31) % 32;
}
struct PlaneSlots {
  // Per S-box, how its outputs pair: 0 as (0, 1) (2, 3), 1 as (0, 2) (1, 3), 2 as (0, 3) (1, 2).
  std::uint8_t pairing[8];
  std::uint8_t slot[32];
};
constexpr unsigned output_partner(const std::uint8_t (&pairing)[8], unsigned bit) {
  const unsigned o = p_table[bit], k = o % 4, p = pairing[o / 4];
  return p_inverse.of[o - k + (p == 0 ? (k ^ 1U) : p == 1 ? (k ^ 2U) : 3 - k)];
}
constexpr unsigned cycle_through_zero(const std::uint8_t (&pairing)[8]) {
  unsigned bit = 0, length = 0;
  do {
    bit = output_partner(pairing, input_partner(bit));
    length += 2;
  } while (bit != 0);
  return length;
}
constexpr PlaneSlots make_plane_slots() {
  PlaneSlots t{};
  for (unsigned combo = 0; cycle_through_zero(t.pairing) != 32; ++combo) { // the first of 3^8
    for (unsigned n = 0, c = combo; n < 8; ++n, c /= 3) {
      t.pairing[n] = static_cast<std::uint8_t>(c % 3);
    }
  }
  for (unsigned s = 0, bit = 0; s < 32; s += 2) {
    t.slot[bit] = static_cast<std::uint8_t>(s);
    bit = input_partner(bit);
    t.slot[bit] = static_cast<std::uint8_t>(s + 1);
    bit = output_partner(t.pairing, bit);
  }
  return t;
}
inline constexpr PlaneSlots plane_slots = make_plane_slots();
constexpr unsigned slot_of(unsigned bit) { return plane_slots.slot[bit]; }
constexpr bool adjacent(unsigned a, unsigned b) {
  return slot_of(a) + 1 == slot_of(b) || slot_of(b) + 1 == slot_of(a);
}
constexpr bool slots_pair_up() {
  bool taken[32] = {};
  unsigned inputs_apart = 0, outputs_apart = 0;
  for (unsigned b = 0; b < 32; ++b) {
    taken[slot_of(b)] = true;
    inputs_apart += adjacent(b, input_partner(b)) ? 0 : 1;
    outputs_apart += adjacent(b, output_partner(plane_slots.pairing, b)) ? 0 : 1;
  }
  for (bool t : taken) {
    if (!t) {
      return false;
    }
  }
  return inputs_apart == 0 && outputs_apart == 2; // the pair that closes the cycle, seen twice
}
static_assert(slots_pair_up(), "the slots are a permutation, and every pair but one adjacent");
// The slot each S-box output folds into (output 4(n - 1) + k is S-box n's y_k).
struct OutputSlots {
  std::uint8_t of[32];
};
constexpr OutputSlots make_output_slots() {
  OutputSlots t{};
  for (unsigned o = 0; o < 32; ++o) {
    t.of[o] = static_cast<std::uint8_t>(slot_of(p_inverse.of[o]));
  }
  return t;
}
inline constexpr OutputSlots output_slots = make_output_slots();

// A lane whose every 64-bit element is `mask`.
template <typename L> inline L broadcast(std::uint64_t mask) {
  using Element = std::remove_reference_t<decltype(L{}[0])>;
  return L{} + static_cast<Element>(mask);
}

// The S-box circuits a variant runs: Ops = void for two-input gates, else a type that names its
// circuit form: one with ternary<T>() for three-input functions, or one with select(), xor3()
// and bcax() for NEON with the SHA3 extension.
template <typename Ops> constexpr CircuitForm form_of() {
  if constexpr (std::is_void_v<Ops>) {
    return CircuitForm::gates;
  } else {
    return Ops::form;
  }
}

// Whether `Ops` is a ternary-logic type (AVX-512).
template <typename Ops> inline constexpr bool is_ternary = form_of<Ops>() == CircuitForm::ternary;

// The lower J bits of every 2J bits of a word.
constexpr std::uint64_t lower_halves(unsigned j) {
  std::uint64_t m = 0;
  for (unsigned b = 0; b < 64; ++b) {
    m |= std::uint64_t{(b / j) % 2 == 0} << b;
  }
  return m;
}

// A vector of `Bytes` bytes in units of `Unit` (a vector attribute cannot take a dependent type).
template <typename Unit, std::size_t Bytes> struct VectorOf;
#define DES_ALG_VECTOR_OF(unit, bytes)                                                             \
  template <> struct VectorOf<unit, bytes> {                                                       \
    using type = unit __attribute__((vector_size(bytes)));                                         \
  };
DES_ALG_VECTOR_OF(std::uint8_t, 16)
DES_ALG_VECTOR_OF(std::uint8_t, 32)
DES_ALG_VECTOR_OF(std::uint16_t, 16)
DES_ALG_VECTOR_OF(std::uint16_t, 32)
DES_ALG_VECTOR_OF(std::uint32_t, 16)
DES_ALG_VECTOR_OF(std::uint32_t, 32)
DES_ALG_VECTOR_OF(std::uint32_t, 64)
#undef DES_ALG_VECTOR_OF

// Units of two vectors interleaved: `a`'s even units with `b`'s even ones (first = true), or
// their odd ones: the exchange of J-bit units as one two-source permute.
template <bool first, typename V, std::size_t... P>
inline V interleave(V a, V b, std::index_sequence<P...>) {
  constexpr std::size_t n = sizeof...(P);
  return __builtin_shufflevector(
      a, b,
      static_cast<int>(first ? (P % 2 == 0 ? P : P - 1 + n) : (P % 2 == 0 ? P + 1 : P + n))...);
}

// One exchange of the transpose: the J x J blocks off the diagonal of the 2J x 2J block that
// rows `lo` and `hi` (J rows apart) belong to: `lo`'s upper J bits of every 2J with `hi`'s lower.
template <unsigned J, typename Ops, typename L> inline void exchange(L& lo, L& hi) {
#if defined(__aarch64__)
  if constexpr (J >= 8) {
    // whole bytes or wider: NEON's transposing permutes (TRN1/TRN2) do it in two
    using Words = std::uint32_t __attribute__((vector_size(16)));
    using Halves = std::uint16_t __attribute__((vector_size(16)));
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    static_assert(sizeof(L) == 16, "NEON lanes");
    using V = std::conditional_t<J == 32, Words, std::conditional_t<J == 16, Halves, Bytes>>;
    V a, b;
    std::memcpy(&a, &lo, sizeof a);
    std::memcpy(&b, &hi, sizeof b);
    V x, y;
    if constexpr (J == 32) {
      x = __builtin_shufflevector(a, b, 0, 4, 2, 6);
      y = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    } else if constexpr (J == 16) {
      x = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
      y = __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    } else {
      x = __builtin_shufflevector(a, b, 0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30);
      y = __builtin_shufflevector(a, b, 1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31);
    }
    std::memcpy(&lo, &x, sizeof x);
    std::memcpy(&hi, &y, sizeof y);
    return;
  } else if constexpr (J == 4) {
    // nibbles: shift-and-insert (SLI/SRI) keeps the other nibble of each byte
    uint8x16_t a, b;
    std::memcpy(&a, &lo, sizeof a);
    std::memcpy(&b, &hi, sizeof b);
    const uint8x16_t x = vsliq_n_u8(a, b, 4);
    const uint8x16_t y = vsriq_n_u8(b, a, 4);
    std::memcpy(&lo, &x, sizeof x);
    std::memcpy(&hi, &y, sizeof y);
    return;
  } else {
    // pairs and single bits: two shifts and two bit inserts (BIT/BIF)
    const L mask = broadcast<L>(lower_halves(J));
    const L up = hi << J;
    const L down = lo >> J;
    lo = ((lo ^ up) & mask) ^ up; // the form both compilers make a bit select of
    hi = ((down ^ hi) & mask) ^ hi;
    return;
  }
#elif defined(__AVX__)
  // whole bytes or wider, with AVX's byte shuffles and blends (on up to 256 bits; 512-bit byte
  // permutes need AVX-512 VBMI): two two-source permutes
  if constexpr (J >= 8 && sizeof(L) <= 32) {
    using Unit = std::conditional_t<J == 32, std::uint32_t,
                                    std::conditional_t<J == 16, std::uint16_t, std::uint8_t>>;
    constexpr std::size_t n = sizeof(L) / sizeof(Unit);
    using V = typename VectorOf<Unit, sizeof(L)>::type;
    V a, b;
    std::memcpy(&a, &lo, sizeof a);
    std::memcpy(&b, &hi, sizeof b);
    const V x = interleave<true>(a, b, std::make_index_sequence<n>{});
    const V y = interleave<false>(a, b, std::make_index_sequence<n>{});
    std::memcpy(&lo, &x, sizeof x);
    std::memcpy(&hi, &y, sizeof y);
    return;
  }
#endif
  const L mask = broadcast<L>(lower_halves(J));
  if constexpr (is_ternary<Ops>) {
    // two selects after the shifts: four instructions. Each takes first the shifted value,
    // which dies there (VPTERNLOG overwrites its first operand; the mask would need a copy).
    const L up = hi << J;
    const L down = lo >> J;
    lo = Ops::template ternary<0xb8>(up, mask, lo);   // mask ? lo : up
    hi = Ops::template ternary<0xe2>(down, mask, hi); // mask ? down : hi
    return;
  }
  const L t = ((lo >> J) ^ hi) & mask;
  hi ^= t;
  lo ^= t << J;
}

// The three exchanges of J = 4S, 2S, S among eight rows S apart, held in registers.
template <unsigned S, typename Ops, typename L> inline void transpose8(L (&r)[8]) {
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    exchange<4 * S, Ops>(r[i], r[i + 4]);
  }
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    exchange<2 * S, Ops>(r[(i & 1) | ((i & 2) << 1)], r[(i & 1) | ((i & 2) << 1) | 2]);
  }
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    exchange<S, Ops>(r[2 * i], r[2 * i + 1]);
  }
}

// Between the transpose's groups on arm64: GCC's scheduler otherwise interleaves all eight and
// spills.
inline void transpose_group_done() {
#if defined(__aarch64__)
  __asm__ __volatile__("" ::: "memory");
#endif
}
// The same for GCC only: clang schedules the groups of the NEON bit transposes better unfenced
// (one instruction per block fewer).
inline void gcc_transpose_group_done() {
#if defined(__aarch64__) && !defined(__clang__)
  __asm__ __volatile__("" ::: "memory");
#endif
}

// After the NEON transposes' first pass: clang must then write the 64 intermediate rows out and
// read them back (left free, it interleaves both passes and spills at random), while GCC does
// better keeping some in registers.
template <typename Rows> inline void rows_done(Rows& rows) {
#if defined(__aarch64__) && defined(__clang__)
  __asm__ __volatile__("" : : "r"(&rows) : "memory");
#else
  static_cast<void>(rows);
  transpose_group_done();
#endif
}

// 64 x 64 bit-matrix transpose in each element: afterwards row c's bit r is the old row r's
// bit c. Rows come from load(i) and go to store(i, row). The exchanges of J = 32, 16, 8 only mix
// rows that agree in their low three index bits, those of J = 4, 2, 1 rows that agree in the
// high three: two passes of eight 8-row transposes, each in registers.
template <typename L, typename Ops, typename Load, typename Store>
inline void transpose(Load load, Store store) {
  L x[64];
#pragma GCC unroll 8
  for (unsigned g = 0; g < 8; ++g) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      r[i] = load(g + 8 * i);
    }
    transpose8<8, Ops>(r);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      x[g + 8 * i] = r[i];
    }
    transpose_group_done();
  }
#pragma GCC unroll 8
  for (unsigned g = 0; g < 8; ++g) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      r[i] = x[8 * g + i];
    }
    transpose8<1, Ops>(r);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      store(8 * g + i, r[i]);
    }
    transpose_group_done();
  }
}

#if defined(__aarch64__)
// On NEON, 128 blocks to planes and back with LD4/ST4 and byte unzips in place of the transpose's
// three byte-wide exchanges: plane 8k + b holds bit b of byte k of every block (as the transpose
// leaves it), block 16g + i at byte lane i, bit g (a lane order of its own, the same in every
// plane). LD4 deals the bytes of eight blocks out four ways, so UZP1/UZP2 of two such loads give
// one byte of sixteen blocks; an 8 x 8 bit transpose across the eight groups of sixteen then
// makes that byte's eight planes.
template <typename L, typename Ops, typename Store>
inline void planes_from_blocks(const unsigned char* data, Store store) {
  static_assert(sizeof(L) == 16, "NEON lanes");
  uint8x16_t bytes[8][8]; // [byte][group of sixteen blocks]
#pragma GCC unroll 8
  for (unsigned g = 0; g < 8; ++g) {
    const uint8x16x4_t first = vld4q_u8(data + 128 * g), second = vld4q_u8(data + 128 * g + 64);
#pragma GCC unroll 4
    for (unsigned m = 0; m < 4; ++m) {
      bytes[m][g] = vuzp1q_u8(first.val[m], second.val[m]);
      bytes[m + 4][g] = vuzp2q_u8(first.val[m], second.val[m]);
    }
    rows_done(bytes);
  }
#pragma GCC unroll 8
  for (unsigned k = 0; k < 8; ++k) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned g = 0; g < 8; ++g) {
      std::memcpy(&r[g], &bytes[k][g], sizeof r[g]);
    }
    transpose8<1, Ops>(r);
#pragma GCC unroll 8
    for (unsigned b = 0; b < 8; ++b) {
      store(8 * k + b, r[b]);
    }
    gcc_transpose_group_done();
  }
}

// The inverse of planes_from_blocks: the bit transposes, then ZIP1/ZIP2 and ST4.
template <typename L, typename Ops, typename Load>
inline void blocks_from_planes(Load load, unsigned char* data) {
  static_assert(sizeof(L) == 16, "NEON lanes");
  uint8x16_t bytes[8][8];
#pragma GCC unroll 8
  for (unsigned k = 0; k < 8; ++k) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned b = 0; b < 8; ++b) {
      r[b] = load(8 * k + b);
    }
    transpose8<1, Ops>(r);
#pragma GCC unroll 8
    for (unsigned g = 0; g < 8; ++g) {
      std::memcpy(&bytes[k][g], &r[g], sizeof r[g]);
    }
    gcc_transpose_group_done();
  }
  rows_done(bytes);
#pragma GCC unroll 8
  for (unsigned g = 0; g < 8; ++g) {
    uint8x16x4_t first, second;
#pragma GCC unroll 4
    for (unsigned m = 0; m < 4; ++m) {
      first.val[m] = vzip1q_u8(bytes[m][g], bytes[m + 4][g]);
      second.val[m] = vzip2q_u8(bytes[m][g], bytes[m + 4][g]);
    }
    vst4q_u8(data + 128 * g, first);
    vst4q_u8(data + 128 * g + 64, second);
    rows_done(bytes);
  }
}
#endif

#if defined(__AVX__)
inline constexpr bool vex_encoded = true; // a broadcast from memory is one instruction
#else
inline constexpr bool vex_encoded = false;
#endif

// The mask in slot e as a lane, on x86-64: its 32 bits in every 32-bit unit (one broadcast from
// memory). SSE2 has none, so there the aligned four masks it is among are loaded and shuffled,
// one PSHUFD.
template <typename L, unsigned e> inline L key_lane(const KeyWord (&key)[48]) {
  L out;
#if defined(__SSE2__)
  if constexpr (sizeof(L) == 16 && !vex_encoded) {
    const __m128i four = _mm_load_si128(reinterpret_cast<const __m128i*>(&key[e & ~3U]));
    const __m128i lane = _mm_shuffle_epi32(four, 0x55 * (e % 4));
    std::memcpy(&out, &lane, sizeof out);
    return out;
  }
#endif
#if defined(__AVX__) && !defined(__AVX2__)
  if constexpr (sizeof(L) == 16) {
    // AVX has no integer broadcast (GCC would make it VMOVD and VPSHUFD), but VBROADCASTSS moves
    // the 32 bits as they are. The masks are only read here, so their type does not matter.
    const __m128i lane =
        _mm_castps_si128(_mm_broadcast_ss(reinterpret_cast<const float*>(&key[e])));
    std::memcpy(&out, &lane, sizeof out);
    return out;
  }
#endif
  using Units = typename VectorOf<std::uint32_t, sizeof(L)>::type;
  const Units units = Units{} + key[e];
  std::memcpy(&out, &units, sizeof out);
  return out;
}

// Whether a variant keeps its halves keyed (keyed_halves.hpp): the circuits with SHA3's EOR3.
template <typename Ops>
inline constexpr bool keeps_halves_keyed = form_of<Ops>() == CircuitForm::sha3;

// Whether NEON loads a round's masks four at a time (one LD1 of four registers), as clang builds
// it: GCC's own pairs of loads model faster on every core, although the groups take it fewer
// instructions.
#if defined(__aarch64__) && defined(__clang__)
inline constexpr bool grouped_key_loads = true;
#else
inline constexpr bool grouped_key_loads = false;
#endif

// A round's masks as its S-boxes read them (key_groups.hpp): mask e is lane<e>(), available once
// ready<n, after>() has been called for the point that reads it. Where they are loaded in groups
// of four, each group is loaded at the first point that reads it, through a pointer made to
// depend on a value of the S-box before: left free, the compiler loads all twelve groups at the
// round's start and spills them. Elsewhere a mask is read where it is used.
template <typename L, typename Ops> class RoundKeys {
  static constexpr CircuitForm form = form_of<Ops>();

public:
  explicit RoundKeys(const KeyWord (&key)[48]) : key_(key) {}

  template <unsigned n, bool after> void ready(const L& previous) {
#if defined(__aarch64__)
    if constexpr (grouped_key_loads) {
      using key_groups::groups_loaded;
      constexpr unsigned from = after   ? groups_loaded(form, n, false)
                                : n > 1 ? groups_loaded(form, n - 1, true)
                                        : 0;
      constexpr unsigned to = groups_loaded(form, n, after);
      load<from, to, n == 1 && !after>(previous);
      return;
    }
#endif
    static_cast<void>(previous);
  }

  template <unsigned e> L lane() const {
    constexpr unsigned slot = key_groups::slot_of(form, e);
#if defined(__aarch64__)
    if constexpr (grouped_key_loads) {
      L out;
      std::memcpy(&out, &group_[slot / key_groups::group_size].val[slot % key_groups::group_size],
                  sizeof out);
      return out;
    } else {
      return key_[slot];
    }
#else
    return key_lane<L, slot>(key_);
#endif
  }

  // `plane` XOR mask e. With AVX-512 the mask is the XOR's broadcast operand, one instruction
  // (the compilers fold few of the broadcasts themselves, and a separate 32-bit broadcast of a
  // 512-bit lane costs as much as the XOR).
  template <unsigned e> L xor_into(const L& plane) const {
#if defined(__AVX512F__) && !defined(DES_ALG_MEMORY_SANITIZED)
    constexpr unsigned slot = key_groups::slot_of(form, e);
    L out;
    if constexpr (sizeof(L) == 64) {
      __asm__("vpxord %[k]%{1to16%}, %[p], %[o]"
              : [o] "=v"(out)
              : [p] "v"(plane), [k] "m"(key_[slot]));
    } else if constexpr (sizeof(L) == 32) {
      __asm__("vpxord %[k]%{1to8%}, %[p], %[o]"
              : [o] "=v"(out)
              : [p] "v"(plane), [k] "m"(key_[slot]));
    } else {
      __asm__("vpxord %[k]%{1to4%}, %[p], %[o]"
              : [o] "=v"(out)
              : [p] "v"(plane), [k] "m"(key_[slot]));
    }
    return out;
#else
    return plane ^ lane<e>();
#endif
  }

private:
  const KeyWord (&key_)[48];
#if defined(__aarch64__)
  // The round's first loads have no output before them to wait for.
  template <unsigned from, unsigned to, bool first> void load(const L& previous) {
    if constexpr (from < to) {
      const KeyWord* at = next_;
      if constexpr (!first) {
        __asm__("" : "+r"(at) : "w"(previous));
      }
      group_[from] = vld1q_u64_x4(reinterpret_cast<const std::uint64_t*>(at));
      next_ = at + key_groups::group_size;
      load<from + 1, to, first>(previous);
    }
  }
  uint64x2x4_t group_[grouped_key_loads ? key_groups::groups : 1];
  const KeyWord* next_ = key_;
#endif
};

// S-box input e of a round: its plane XOR its key bit, or as kept where that is its keyed reading.
template <typename L, typename Ops, unsigned e>
inline L sbox_input(const L& plane, const RoundKeys<L, Ops>& keys) {
  if constexpr (keeps_halves_keyed<Ops> && keyed_halves::keyed_reading(e)) {
    return plane;
  } else {
    return keys.template xor_into<e>(plane);
  }
}

// An S-box's outputs o..o + 3 folded into their planes, with the planes' changes of key where
// halves are kept keyed. Those masks are read before the first store: `into` might alias them,
// so a later read would keep every load and store apart (no LDP, no STP).
template <typename L, typename Ops, unsigned o>
inline void fold(L (&into)[32], L y0, L y1, L y2, L y3, const RoundKeys<L, Ops>& keys) {
  if constexpr (keeps_halves_keyed<Ops>) {
    constexpr unsigned e = o + 2 * (o / 4);
    const L k0 = keys.template lane<e>(), k1 = keys.template lane<e + 1>();
    const L k2 = keys.template lane<e + 2>(), k3 = keys.template lane<e + 3>();
    const L p0 = into[output_slots.of[o]], p1 = into[output_slots.of[o + 1]];
    const L p2 = into[output_slots.of[o + 2]], p3 = into[output_slots.of[o + 3]];
    into[output_slots.of[o]] = Ops::xor3(p0, y0, k0);
    into[output_slots.of[o + 1]] = Ops::xor3(p1, y1, k1);
    into[output_slots.of[o + 2]] = Ops::xor3(p2, y2, k2);
    into[output_slots.of[o + 3]] = Ops::xor3(p3, y3, k3);
  } else {
    into[output_slots.of[o]] ^= y0;
    into[output_slots.of[o + 1]] ^= y1;
    into[output_slots.of[o + 2]] ^= y2;
    into[output_slots.of[o + 3]] ^= y3;
  }
}

// The two planes S-box n reads last, which S-box n + 1 reads first (E reads each pair of R's
// bits 4n + 1, 4n + 2 twice). Where the CPU has 32 vector registers they are kept from one S-box
// to the next: read again, they would be loaded twice, since the compiler cannot tell the fold's
// stores from the planes read. With 16 registers keeping them costs more spills than it saves.
#if defined(__aarch64__) || defined(__AVX512F__)
inline constexpr bool keeps_shared_planes = true;
#else
inline constexpr bool keeps_shared_planes = false;
#endif
template <typename L> class SharedPlanes {
public:
  // Input e of S-box n that S-box n - 1 read as its input e - 2 (`which` 0 or 1 of the pair).
  template <unsigned n, unsigned e, unsigned which> L read(const L (&from)[32]) const {
    static_assert(n == 1 || e_table[e] == e_table[e - 2], "S-box n - 1's last two planes");
    if constexpr (keeps_shared_planes && n > 1) {
      return kept_[which];
    }
    return from[slot_of(e_table[e])];
  }
  // Input e of the S-box now, which the next reads again.
  template <unsigned e, unsigned which> L keep(const L (&from)[32]) {
    const L plane = from[slot_of(e_table[e])];
    if constexpr (keeps_shared_planes) {
      kept_[which] = plane;
    }
    return plane;
  }

private:
  L kept_[keeps_shared_planes ? 2 : 1] = {};
};

// S-box n of a round: its six inputs made right before its circuit and its four outputs folded
// in right after, so that few lanes are live at once. `previous` is an input of the S-box
// before, which the loads of this one's masks wait for.
template <unsigned n, typename L, typename Ops>
__attribute__((always_inline)) inline void sbox_step(L (&into)[32], const L (&from)[32],
                                                     RoundKeys<L, Ops>& keys,
                                                     SharedPlanes<L>& shared, L& previous) {
  keys.template ready<n, false>(previous);
  constexpr unsigned e = 6 * (n - 1);
  const L a0 = sbox_input<L, Ops, e>(shared.template read<n, e, 0>(from), keys);
  const L a1 = sbox_input<L, Ops, e + 1>(shared.template read<n, e + 1, 1>(from), keys);
  const L a2 = sbox_input<L, Ops, e + 2>(from[slot_of(e_table[e + 2])], keys);
  const L a3 = sbox_input<L, Ops, e + 3>(from[slot_of(e_table[e + 3])], keys);
  const L a4 = sbox_input<L, Ops, e + 4>(shared.template keep<e + 4, 0>(from), keys);
  const L a5 = sbox_input<L, Ops, e + 5>(shared.template keep<e + 5, 1>(from), keys);
  L y0, y1, y2, y3;
  circuits::sbox<n, form_of<Ops>(), L, Ops>(a0, a1, a2, a3, a4, a5, y0, y1, y2, y3);
  keys.template ready<n, true>(a0);
  fold<L, Ops, 4 * (n - 1)>(into, y0, y1, y2, y3, keys);
  previous = a0;
}

template <typename L, typename Ops, unsigned... n>
__attribute__((always_inline)) inline void sbox_steps(L (&into)[32], const L (&from)[32],
                                                      const KeyWord (&key)[48],
                                                      std::integer_sequence<unsigned, n...>) {
  RoundKeys<L, Ops> keys(key);
  SharedPlanes<L> shared;
  L previous{};
  (sbox_step<n + 1, L, Ops>(into, from, keys, shared, previous), ...);
}

// One round: `into` ^= f(`from`, `key`), S-box by S-box. Every plane index is a compile-time
// constant, and so is every key bit's place.
template <typename L, typename Ops>
__attribute__((always_inline)) inline void round(L (&into)[32], const L (&from)[32],
                                                 const KeyWord (&key)[48]) {
  sbox_steps<L, Ops>(into, from, key, std::make_integer_sequence<unsigned, 8>{});
}

// The sixteen rounds, two to a pass of one loop: the round's registers are saved and restored
// once a batch, not once a round.
template <typename L, typename Ops>
__attribute__((noinline)) void rounds(L (&left)[32], L (&right)[32],
                                      const KeyWord (&key)[des_rounds][48]) {
#pragma GCC unroll 1
  for (std::size_t r = 0; r < des_rounds; r += 2) {
    round<L, Ops>(left, right, key[r]);
    round<L, Ops>(right, left, key[r + 1]);
  }
}

// What R0's planes take on the way in (keyed_in) and L16's on the way out (keyed_out): their key
// bits where halves are kept keyed, else nothing.
template <typename L, typename Ops, bool way_out>
inline L keyed_end(const RoundKeyMasks& keys, unsigned bit) {
#if defined(__aarch64__)
  if constexpr (keeps_halves_keyed<Ops>) {
    return (way_out ? keys.keyed_out : keys.keyed_in)[bit];
  }
#endif
  static_cast<void>(keys), static_cast<void>(bit);
  return L{};
}

// `batches` batches of 64 x G blocks at `data`, in place, under `keys`.
template <typename L, typename Ops = void>
inline void run_batches(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  constexpr std::size_t lanes = sizeof(L) / 8;
  const KeyWord(&key)[des_rounds][48] = keys.round_key;
  for (std::size_t b = 0; b < batches; ++b, data += 64 * lanes * 8) {
    // The transposes read and write the halves directly: IP and FP are where rows go.
    L left[32];
    L right[32];
    const auto to_half = [&](unsigned plane, const L& row) {
      const unsigned j = initial_slots.of[plane];
      if (j < 32) {
        left[slot_of(j)] = row;
      } else {
        right[slot_of(j - 32)] = row ^ keyed_end<L, Ops, false>(keys, j - 32);
      }
    };
#if defined(__aarch64__)
    planes_from_blocks<L, Ops>(data, to_half);
#else
    transpose<L, Ops>(
        [&](unsigned i) {
          L row;
          std::memcpy(&row, data + i * lanes * 8, sizeof row);
          return row;
        },
        to_half);
#endif
    rounds<L, Ops>(left, right, key);
    // The output is R16 || L16 through the final permutation.
    const auto from_halves = [&](unsigned plane) {
      const unsigned q = final_permutation_table.of[plane_of(plane)];
      return q < 32 ? right[slot_of(q)]
                    : left[slot_of(q - 32)] ^ keyed_end<L, Ops, true>(keys, q - 32);
    };
#if defined(__aarch64__)
    blocks_from_planes<L, Ops>(from_halves, data);
#else
    transpose<L, Ops>(from_halves, [&](unsigned i, const L& row) {
      std::memcpy(data + i * lanes * 8, &row, sizeof row);
    });
#endif
  }
}

} // namespace bitslice
} // namespace
} // namespace des_alg
