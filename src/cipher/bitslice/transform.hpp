// The bitsliced transform: many blocks at once, one block per bit lane. Blocks are transposed
// into 64 bit planes (plane c holds bit c of every block), the sixteen rounds run as boolean
// circuits over whole planes, and the planes are transposed back. IP, E, P and FP are only
// wiring: which plane feeds which gate. Round keys arrive as all-ones or all-zero lane masks.
// Some circuit outputs come out complemented and are folded in so; the round keys make up for
// it (key_flips.hpp). No branch and no memory address depends on the key or the data.
//
// One source for every vector width: `L` is a GCC/Clang vector of 64-bit elements (16 bytes for
// SSE2 and NEON, 32 for AVX2, 64 for AVX-512). A batch holds 64 x (elements of L) blocks: block
// 64-bit row i of element g is block i x G + g, so a batch is one contiguous run of blocks.
// What differs between instruction sets is a policy (policy_*.hpp), which each variant file
// names: the transpose's exchanges, how a round-key mask becomes a lane, whether the planes
// S-boxes share stay in registers, and arm64's loads of blocks into planes.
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

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/planes.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/tables/des_tables.hpp"

namespace des_alg {
namespace {
namespace bitslice {

// A round's masks as its S-boxes read them (key_groups.hpp): mask e is lane<e>(), available once
// ready<n>() has been called for S-box n. Where the policy loads them in groups of four, each group
// is loaded before the first S-box that reads it; elsewhere a mask is read where it is used.
template <typename L, typename Policy> class RoundKeys {
public:
  explicit RoundKeys(const KeyWord (&key)[48]) : key_(key), groups_(key) {}

  // Before the circuit of S-boxes first..n: the groups S-box n reads that S-box first - 1 had not.
  template <unsigned n, unsigned first = n> void ready(const L& previous) {
    if constexpr (Policy::grouped_key_loads) {
      using key_groups::groups_loaded;
      constexpr unsigned from = first > 1 ? groups_loaded(first - 1) : 0;
      groups_.template load<from, groups_loaded(n), first == 1>(previous);
      return;
    }
    static_cast<void>(previous);
  }

  template <unsigned e> L lane() const {
    if constexpr (Policy::grouped_key_loads) {
      return groups_.template lane<e>();
    } else {
      return Policy::template key_lane<L, e>(key_);
    }
  }

  // `plane` XOR mask e: where the policy says so, with the mask as the XOR's broadcast operand.
  template <unsigned e> L xor_into(const L& plane) const {
    if constexpr (Policy::xors_broadcast_mask) {
      return Policy::template xor_broadcast<L>(plane, key_[e]);
    } else {
      return plane ^ lane<e>();
    }
  }

private:
  const KeyWord (&key_)[48];
  typename Policy::template KeyGroups<L> groups_;
};

// An S-box's outputs o..o + 3 folded into their planes.
template <typename L, unsigned o> inline void fold(L (&into)[32], L y0, L y1, L y2, L y3) {
  into[output_slots.of[o]] ^= y0;
  into[output_slots.of[o + 1]] ^= y1;
  into[output_slots.of[o + 2]] ^= y2;
  into[output_slots.of[o + 3]] ^= y3;
}

// The two planes S-box n reads last, which S-box n + 1 reads first (E reads each pair of R's
// bits 4n + 1, 4n + 2 twice). Where the CPU has 32 vector registers (the policy says) they are
// kept from one S-box to the next: read again, they would be loaded twice, since the compiler
// cannot tell the fold's stores from the planes read. With 16 registers keeping them costs more
// spills than it saves.
template <typename L, bool keeps_shared_planes> class SharedPlanes {
public:
  // Input e of S-box n that S-box n - 1 read as its input e - 2 (`which` 0 or 1 of the pair);
  // `again`: read from memory all the same.
  template <unsigned n, unsigned e, unsigned which, bool again = false>
  L read(const L (&from)[32]) const {
    static_assert(n == 1 || e_table[e] == e_table[e - 2], "S-box n - 1's last two planes");
    if constexpr (keeps_shared_planes && n > 1 && !again) {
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

// A lane as the circuits' lane type, or back (the same lane where they run on lanes).
template <typename To, typename From> __attribute__((always_inline)) inline To as(const From& x) {
  To out;
  static_assert(sizeof out == sizeof x, "one lane either way");
  std::memcpy(&out, &x, sizeof out);
  return out;
}

// S-box n of a round: its six inputs made right before its circuit and its four outputs folded
// in right after, so that few lanes are live at once. `previous` is an input of the S-box
// before, which the loads of this one's masks wait for.
template <unsigned n, typename L, typename Ops, typename Policy>
__attribute__((always_inline)) inline void
sbox_step(L (&into)[32], const L (&from)[32], RoundKeys<L, Policy>& keys,
          SharedPlanes<L, Policy::keeps_shared_planes>& shared, L& previous) {
  keys.template ready<n>(previous);
  constexpr unsigned e = 6 * (n - 1);
  const L a0 = keys.template xor_into<e>(shared.template read<n, e, 0>(from));
  const L a1 = keys.template xor_into<e + 1>(shared.template read<n, e + 1, 1>(from));
  const L a2 = keys.template xor_into<e + 2>(from[slot_of(e_table[e + 2])]);
  const L a3 = keys.template xor_into<e + 3>(from[slot_of(e_table[e + 3])]);
  const L a4 = keys.template xor_into<e + 4>(shared.template keep<e + 4, 0>(from));
  const L a5 = keys.template xor_into<e + 5>(shared.template keep<e + 5, 1>(from));
  using G = std::conditional_t<form_of<Ops>() == CircuitForm::gates,
                               typename Policy::template GateLane<L>, L>;
  G y0, y1, y2, y3;
  circuits::sbox<n, form_of<Ops>(), G, Ops>(as<G>(a0), as<G>(a1), as<G>(a2), as<G>(a3), as<G>(a4),
                                            as<G>(a5), y0, y1, y2, y3);
  fold<L, 4 * (n - 1)>(into, as<L>(y0), as<L>(y1), as<L>(y2), as<L>(y3));
  previous = a0;
}

template <typename Ops, typename Policy>
inline constexpr bool interleaves_pairs = (Policy::interleaves_sbox_pairs &&
                                           form_of<Ops>() == CircuitForm::gates);

// S-boxes n and n + 1 (n odd) of a round as one circuit whose two networks' gates interleave,
// where the policy says so: on in-order cores one S-box's chain then waits while the other's
// gates issue. Both S-boxes' inputs are made first and both folded after.
template <unsigned n, typename L, typename Ops, typename Policy>
__attribute__((always_inline)) inline void
sbox_pair_step(L (&into)[32], const L (&from)[32], RoundKeys<L, Policy>& keys,
               SharedPlanes<L, Policy::keeps_shared_planes>& shared, L& previous) {
  keys.template ready<n + 1, n>(previous);
  constexpr unsigned e = 6 * (n - 1), f = e + 6;
  // The pairs of S-boxes 3, 4 and 7, 8 load the two planes the pair before read last again:
  // clang keeps the other pairs' in registers, but would spill these (as measured).
  constexpr bool again = n == 3 || n == 7;
  const L a0 = keys.template xor_into<e>(shared.template read<n, e, 0, again>(from));
  const L a1 = keys.template xor_into<e + 1>(shared.template read<n, e + 1, 1, again>(from));
  const L a2 = keys.template xor_into<e + 2>(from[slot_of(e_table[e + 2])]);
  const L a3 = keys.template xor_into<e + 3>(from[slot_of(e_table[e + 3])]);
  const L a4 = keys.template xor_into<e + 4>(shared.template keep<e + 4, 0>(from));
  const L a5 = keys.template xor_into<e + 5>(shared.template keep<e + 5, 1>(from));
  const L b0 = keys.template xor_into<f>(shared.template read<n + 1, f, 0>(from));
  const L b1 = keys.template xor_into<f + 1>(shared.template read<n + 1, f + 1, 1>(from));
  const L b2 = keys.template xor_into<f + 2>(from[slot_of(e_table[f + 2])]);
  const L b3 = keys.template xor_into<f + 3>(from[slot_of(e_table[f + 3])]);
  const L b4 = keys.template xor_into<f + 4>(shared.template keep<f + 4, 0>(from));
  const L b5 = keys.template xor_into<f + 5>(shared.template keep<f + 5, 1>(from));
  L y0, y1, y2, y3, z0, z1, z2, z3;
  circuits::sbox_pair<n, form_of<Ops>(), L, Ops>(a0, a1, a2, a3, a4, a5, b0, b1, b2, b3, b4, b5, y0,
                                                 y1, y2, y3, z0, z1, z2, z3);
  fold<L, 4 * (n - 1)>(into, y0, y1, y2, y3);
  fold<L, 4 * n>(into, z0, z1, z2, z3);
  previous = b0;
}

template <typename L, typename Ops, typename Policy, unsigned... n>
__attribute__((always_inline)) inline void sbox_steps(L (&into)[32], const L (&from)[32],
                                                      const KeyWord (&key)[48],
                                                      std::integer_sequence<unsigned, n...>) {
  RoundKeys<L, Policy> keys(key);
  SharedPlanes<L, Policy::keeps_shared_planes> shared;
  L previous{};
  static_assert(in_turn(Policy::sbox_order) ||
                    !(Policy::keeps_shared_planes || Policy::grouped_key_loads),
                "planes kept and masks loaded from one S-box to the next take them in turn");
  if constexpr (interleaves_pairs<Ops, Policy>) {
    static_assert(in_turn(Policy::sbox_order), "pairs are S-boxes 2k - 1, 2k in turn");
    (sbox_pair_step<2 * n + 1, L, Ops, Policy>(into, from, keys, shared, previous), ...);
  } else {
    (sbox_step<Policy::sbox_order[n], L, Ops, Policy>(into, from, keys, shared, previous), ...);
  }
}

// One round: `into` ^= f(`from`, `key`), S-box by S-box (or pair by pair). Every plane index is
// a compile-time constant, and so is every key bit's place.
template <typename L, typename Ops, typename Policy>
__attribute__((always_inline)) inline void round(L (&into)[32], const L (&from)[32],
                                                 const KeyWord (&key)[48]) {
  sbox_steps<L, Ops, Policy>(into, from, key, std::make_integer_sequence < unsigned,
                             interleaves_pairs<Ops, Policy> ? 4 : 8 > {});
}

// The sixteen rounds, two to a pass of one loop: the round's registers are saved and restored
// once a batch, not once a round. Where the policy has generated rounds, a pass is one of those
// blocks (x86_rounds.hpp, with the room for its inputs' copies in this frame; arm64_rounds.hpp).
template <typename L, typename Ops, typename Policy>
__attribute__((noinline)) void rounds(L (&left)[32], L (&right)[32],
                                      const KeyWord (&key)[des_rounds][48]) {
  if constexpr (Policy::runs_generated_rounds) {
    L copies[Policy::round_copies];
#pragma GCC unroll 1
    for (std::size_t r = 0; r < des_rounds; r += 2) {
      Policy::rounds(left, right, key[r], copies);
    }
  } else if constexpr (Policy::template runs_generated_pass<Ops>) {
    const KeyWord* masks = key[0]; // each pass leaves it at the next pass's
#pragma GCC unroll 1
    for (std::size_t r = 0; r < des_rounds; r += 2) {
      Policy::pass(left, right, masks);
    }
  } else {
    static_assert(!keeps_halves_keyed<Ops>, "keyed halves run the generated pass");
#pragma GCC unroll 1
    for (std::size_t r = 0; r < des_rounds; r += 2) {
      round<L, Ops, Policy>(left, right, key[r]);
      if constexpr (interleaves_pairs<Ops, Policy>) {
        // The second round reads L's planes again: left to forward the first round's folds, the
        // compiler keeps those values in registers across whole pairs and spills them.
        __asm__ __volatile__("" : : "r"(&left) : "memory");
      }
      round<L, Ops, Policy>(right, left, key[r + 1]);
    }
  }
}

// `batches` batches of 64 x G blocks at `data`, in place, under `keys`.
template <typename L, typename Policy, typename Ops = void>
inline void run_batches(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  constexpr std::size_t lanes = sizeof(L) / 8;
  const KeyWord(&key)[des_rounds][48] = keys.round_key;
  for (std::size_t b = 0; b < batches; ++b, data += 64 * lanes * 8) {
    // The transposes read and write the halves directly: IP and FP are where rows go.
    L halves[2][32];
    L(&left)[32] = halves[0];
    L(&right)[32] = halves[1];
    const auto to_half = [&](unsigned plane, const L& row) {
      if constexpr (keeps_halves_keyed<Ops>) {
        const unsigned j = initial_slots.of[plane];
        if (j < 32) {
          left[slot_of(j)] = row;
        } else {
          right[slot_of(j - 32)] = row ^ Policy::template keyed_end<L, Ops, false>(keys, j - 32);
        }
      } else {
        const unsigned at = entry_slots.of[plane];
        halves[at / 32][at % 32] = row;
      }
    };
    if constexpr (Policy::loads_planes_by_bytes) {
      Policy::template planes_from_blocks<L, Ops>(data, to_half);
    } else {
      transpose<L, Ops, Policy>(
          [&](unsigned i) {
            L row;
            std::memcpy(&row, data + i * lanes * 8, sizeof row);
            return row;
          },
          to_half);
    }
    rounds<L, Ops, Policy>(left, right, key);
    // The output is R16 || L16 through the final permutation.
    const auto from_halves = [&](unsigned plane) {
      if constexpr (keeps_halves_keyed<Ops>) {
        const unsigned q = final_permutation_table.of[plane_of(plane)];
        return q < 32
                   ? right[slot_of(q)]
                   : left[slot_of(q - 32)] ^ Policy::template keyed_end<L, Ops, true>(keys, q - 32);
      } else {
        const unsigned at = exit_slots.of[plane];
        return halves[at / 32][at % 32];
      }
    };
    if constexpr (Policy::loads_planes_by_bytes) {
      Policy::template blocks_from_planes<L, Ops>(from_halves, data);
    } else {
      transpose<L, Ops, Policy>(from_halves, [&](unsigned i, const L& row) {
        std::memcpy(data + i * lanes * 8, &row, sizeof row);
      });
    }
  }
}

} // namespace bitslice
} // namespace
} // namespace des_alg
