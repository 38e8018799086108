// What every bitsliced variant shares, whatever its instruction set: where IP, E, P and FP put
// each plane (the plane tables, with their proofs), the circuit form of an Ops type, and the
// 64 x 64 bit transpose over a policy's exchanges. The per-ISA parts are the policies
// (policy_*.hpp), which transform.hpp runs; everything has internal linkage, as each vector
// width is compiled in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "cipher/bitslice/circuit_form.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {
namespace bitslice {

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

// Whether a generated program's copy of the slots (the plane each S-box input reads, the one
// each output folds into) is the transform's: the generators derive theirs on their own.
constexpr bool slots_match_planes(const std::uint8_t (&inputs)[48],
                                  const std::uint8_t (&outputs)[32]) {
  for (unsigned e = 0; e < 48; ++e) {
    if (inputs[e] != slot_of(e_table[e])) {
      return false;
    }
  }
  for (unsigned o = 0; o < 32; ++o) {
    if (outputs[o] != output_slots.of[o]) {
      return false;
    }
  }
  return true;
}

// The halves side by side (L's slots, then R's): where each plane goes on the way in, and which
// one it comes from on the way out (R16 || L16 through the final permutation), as one index
// 32 x half + slot, so that a transpose whose groups run as a loop reaches its row's slot with
// one lookup and no branch.
struct HalfSlots {
  std::uint8_t of[64];
};
constexpr HalfSlots make_entry_slots() {
  HalfSlots t{};
  for (unsigned plane = 0; plane < 64; ++plane) {
    const unsigned j = initial_slots.of[plane];
    t.of[plane] = static_cast<std::uint8_t>(32 * (j / 32) + slot_of(j % 32));
  }
  return t;
}
constexpr HalfSlots make_exit_slots() {
  HalfSlots t{};
  for (unsigned plane = 0; plane < 64; ++plane) {
    const unsigned q = final_permutation_table.of[plane_of(plane)];
    t.of[plane] = static_cast<std::uint8_t>(q < 32 ? 32 + slot_of(q) : slot_of(q - 32));
  }
  return t;
}
inline constexpr HalfSlots entry_slots = make_entry_slots();
inline constexpr HalfSlots exit_slots = make_exit_slots();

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

// Whether a variant keeps its halves keyed (keyed_halves.hpp): the circuits with SHA3's EOR3.
template <typename Ops>
inline constexpr bool keeps_halves_keyed = form_of<Ops>() == CircuitForm::sha3;

// The shifts-and-XOR exchange (the transpose's step on lanes with no better one): `lo`'s upper J
// bits of every 2J with `hi`'s lower.
template <unsigned J, typename L> inline void exchange_by_shifts(L& lo, L& hi) {
  const L mask = broadcast<L>(lower_halves(J));
  const L t = ((lo >> J) ^ hi) & mask;
  hi ^= t;
  lo ^= t << J;
}

// The three exchanges of J = 4S, 2S, S among eight rows S apart, held in registers.
template <unsigned S, typename Ops, typename Policy, typename L> inline void transpose8(L (&r)[8]) {
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    Policy::template exchange<4 * S, Ops>(r[i], r[i + 4]);
  }
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    Policy::template exchange<2 * S, Ops>(r[(i & 1) | ((i & 2) << 1)],
                                          r[(i & 1) | ((i & 2) << 1) | 2]);
  }
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    Policy::template exchange<S, Ops>(r[2 * i], r[2 * i + 1]);
  }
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
DES_ALG_VECTOR_OF(std::uint64_t, 16)
DES_ALG_VECTOR_OF(std::uint64_t, 32)
#undef DES_ALG_VECTOR_OF

// Units of two vectors interleaved within each 16 bytes: the lower halves' (upper = false) or
// the upper halves', a's first (x86's unpacks, which stay within 128-bit lanes).
template <bool upper, typename V, std::size_t... P>
inline V unpack(V a, V b, std::index_sequence<P...>) {
  constexpr std::size_t n = sizeof...(P), per_16 = n * 16 / sizeof(V);
  return __builtin_shufflevector(a, b,
                                 static_cast<int>(P - P % per_16 + (upper ? per_16 / 2 : 0) +
                                                  P % per_16 / 2 + (P % 2 == 0 ? 0 : n))...);
}
template <bool upper, typename Unit, typename L> inline L unpack(const L& a, const L& b) {
  using V = typename VectorOf<Unit, sizeof(L)>::type;
  V x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const V z = unpack<upper>(x, y, std::make_index_sequence<sizeof(L) / sizeof(Unit)>{});
  L out;
  std::memcpy(&out, &z, sizeof out);
  return out;
}
template <typename Unit, typename L> inline void unpack_pair(L& a, L& b) {
  const L lower = unpack<false, Unit>(a, b);
  b = unpack<true, Unit>(a, b);
  a = lower;
}

// transpose8<8>'s result (the exchanges of J = 32, 16, 8 among eight rows) by unpacks of bytes,
// words and dwords, which gather byte c of the eight rows in one 64-bit unit, and of qwords,
// which put each unit back in its element: 32 two-source shuffles for 72 shifts and logic. A
// lower unpack keeps the even elements' units, an upper one the odd elements'.
template <typename L> inline void transpose8_by_unpacks(L (&r)[8]) {
  // Then r[i] (i even) holds rows i, i + 1 of the even elements, r[i + 1] of the odd ones;
#pragma GCC unroll 4
  for (unsigned i = 0; i < 8; i += 2) {
    unpack_pair<std::uint8_t>(r[i], r[i + 1]);
  }
  // r[i] (i = 0, 1, 4, 5) bytes 0-3 of rows 0-3 (i < 4) or 4-7, r[i + 2] their bytes 4-7;
#pragma GCC unroll 4
  for (unsigned i : {0U, 1U, 4U, 5U}) {
    unpack_pair<std::uint16_t>(r[i], r[i + 2]);
  }
  // r[i] (i < 4) bytes 0, 1 of every row (i < 2) or 4, 5, r[i + 4] bytes 2, 3 or 6, 7;
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) {
    unpack_pair<std::uint32_t>(r[i], r[i + 4]);
  }
  // and r[i] byte i of every row, but bytes 4, 5 in r[2], r[3] and bytes 2, 3 in r[4], r[5].
#pragma GCC unroll 4
  for (unsigned i = 0; i < 8; i += 2) {
    unpack_pair<std::uint64_t>(r[i], r[i + 1]);
  }
  const L two = r[4], three = r[5];
  r[4] = r[2];
  r[5] = r[3];
  r[2] = two;
  r[3] = three;
}

// 64 x 64 bit-matrix transpose in each element: afterwards row c's bit r is the old row r's
// bit c. Rows come from load(i) and go to store(i, row). The exchanges of J = 32, 16, 8 only mix
// rows that agree in their low three index bits, those of J = 4, 2, 1 rows that agree in the
// high three: two passes of eight 8-row transposes, each in registers. The groups run as loops:
// unrolled, a batch's two transposes are 15 KiB of code with AVX2 beside the rounds' 6, more
// than the op cache keeps, and rounds and transposes would take turns evicting each other.
template <typename L, typename Ops, typename Policy, typename Load, typename Store>
inline void transpose(Load load, Store store) {
  L x[64];
#pragma GCC unroll 1
  for (unsigned g = 0; g < 8; ++g) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      r[i] = load(g + 8 * i);
    }
    if constexpr (Policy::template transposes_bytes_by_unpacks<L>) {
      transpose8_by_unpacks(r);
    } else {
      transpose8<8, Ops, Policy>(r);
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      x[g + 8 * i] = r[i];
    }
    Policy::group_done();
  }
#pragma GCC unroll 1
  for (unsigned g = 0; g < 8; ++g) {
    L r[8];
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      r[i] = x[8 * g + i];
    }
    transpose8<1, Ops, Policy>(r);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      store(8 * g + i, r[i]);
    }
    Policy::group_done();
  }
}

// Whether an order of the S-boxes is 1 to 8.
constexpr bool in_turn(const unsigned char (&order)[8]) {
  for (unsigned n = 0; n < 8; ++n) {
    if (order[n] != n + 1) {
      return false;
    }
  }
  return true;
}

// The order x86-64's two-input variants run a round's S-boxes in, the fastest of those measured
// (their rounds 4% faster with AVX2 and SSE2 than in turn): S-box 3 last, none of whose outputs
// the next round's first S-box reads, so that one starts while it finishes.
inline constexpr unsigned char sbox_order_x86[8] = {1, 2, 4, 5, 6, 7, 8, 3};

// What a policy has unless it says otherwise: masks read where they are used, planes read again
// where S-boxes share them, no fences between the transpose's groups, no keyed ends, circuits on
// the lanes themselves, S-boxes in turn.
struct PolicyDefaults {
  static constexpr bool keeps_shared_planes = false;
  static constexpr bool grouped_key_loads = false;
  static constexpr bool xors_broadcast_mask = false;
  static constexpr bool loads_planes_by_bytes = false;
  static constexpr bool interleaves_sbox_pairs = false;
  // Whether the transpose's steps of whole bytes or wider on lanes L are unpacks.
  template <typename L> static constexpr bool transposes_bytes_by_unpacks = false;
  // Whether a pass of two rounds is the policy's generated one (rounds(left, right, key, copies):
  // key the two rounds' 96 masks in turn, `round_copies` lanes of room for its inputs' copies)
  // rather than the circuits S-box by S-box.
  static constexpr bool runs_generated_rounds = false;
  static constexpr unsigned round_copies = 1;
  // Whether a pass of two rounds of circuits `Ops` is the policy's generated one (pass(left, right,
  // key): key the two rounds' masks where the pass reads them, left at the next pass's).
  template <typename Ops> static constexpr bool runs_generated_pass = false;
  static void group_done() {}
  // The lane type the two-input circuits run on (and_not_lanes.hpp on x86-64).
  template <typename L> using GateLane = L;
  // The order in which a round runs its S-boxes (they are independent within a round).
  static constexpr unsigned char sbox_order[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  template <typename L> struct KeyGroups {
    explicit KeyGroups(const KeyWord (&)[48]) {}
  };
  template <typename L, typename Ops, bool way_out>
  static L keyed_end(const RoundKeyMasks& keys, unsigned bit) {
    static_cast<void>(keys), static_cast<void>(bit);
    return L{};
  }
};

} // namespace bitslice
} // namespace
} // namespace des_alg
