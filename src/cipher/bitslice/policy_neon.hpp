// The bitsliced transform's policy for NEON (arm64's 128-bit lanes, with or without the SHA3
// extension): its transposing permutes and bit inserts for the exchanges, blocks to planes and
// back through LD4/ST4 and byte unzips, the compilers' fences between transpose groups, a
// round's masks loaded four at a time where clang builds it, the planes S-boxes share kept in
// its 32 registers, and the keyed halves' ends.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cipher/bitslice/arm64_rounds.hpp"
#include "cipher/bitslice/key_groups.hpp"
#include "cipher/bitslice/planes.hpp"

namespace des_alg {
namespace {
namespace bitslice {

struct NeonPolicy : PolicyDefaults {
  static constexpr bool keeps_shared_planes = true;
  static constexpr bool loads_planes_by_bytes = true;
  // Whether a round's masks are loaded four at a time (one LD1 of four registers), as clang
  // builds it: GCC's own pairs of loads model faster on every core, although the groups take it
  // fewer instructions.
#if defined(__clang__)
  static constexpr bool grouped_key_loads = true;
#endif
  // Whether the circuits run two S-boxes at a time with their gates interleaved (transform.hpp;
  // the SHA3 form's as generated instructions), as clang builds it: in-order cores then issue
  // one S-box's gates while the other's chain waits. GCC's code spills with the two-input pairs
  // and takes more instructions, so it runs one S-box at a time.
#if defined(__clang__)
  static constexpr bool interleaves_sbox_pairs = true;
#endif
  // The SHA3 form's passes are generated (arm64_rounds.hpp), with either compiler: their
  // schedule keeps both vector pipes busy where the compilers' leave the one that runs EOR3 and
  // BCAX the longer queue, and their registers need no copy for a bit select.
  template <typename Ops>
  static constexpr bool runs_generated_pass = form_of<Ops>() == CircuitForm::sha3;
  // `key` is left at the next pass's masks.
  template <typename L> static void pass(L (&left)[32], L (&right)[32], const KeyWord*& key) {
    arm64_rounds::rounds_sha3(left, right, key);
  }

  template <unsigned J, typename Ops, typename L> static void exchange(L& lo, L& hi) {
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
        x = __builtin_shufflevector(a, b, 0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14,
                                    30);
        y = __builtin_shufflevector(a, b, 1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15,
                                    31);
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
  }

  // Between the transpose's groups: GCC's scheduler otherwise interleaves all eight and spills.
  static void group_done() { __asm__ __volatile__("" ::: "memory"); }
  // The same for GCC only: clang schedules the groups of the bit transposes better unfenced.
  static void bit_group_done() {
#if !defined(__clang__)
    __asm__ __volatile__("" ::: "memory");
#endif
  }
  // After the transposes' first pass: clang must then write the 64 intermediate rows out and
  // read them back (left free, it interleaves both passes and spills at random), while GCC does
  // better keeping some in registers.
  template <typename Rows> static void rows_done(Rows& rows) {
#if defined(__clang__)
    __asm__ __volatile__("" : : "r"(&rows) : "memory");
#else
    static_cast<void>(rows);
    group_done();
#endif
  }

  // On NEON, 128 blocks to planes and back with LD4/ST4 and byte unzips in place of the transpose's
  // three byte-wide exchanges: plane 8k + b holds bit b of byte k of every block (as the transpose
  // leaves it), block 16g + i at byte lane i, bit g (a lane order of its own, the same in every
  // plane). LD4 deals the bytes of eight blocks out four ways, so UZP1/UZP2 of two such loads give
  // one byte of sixteen blocks; an 8 x 8 bit transpose across the eight groups of sixteen then
  // makes that byte's eight planes.
  template <typename L, typename Ops, typename Store>
  static void planes_from_blocks(const unsigned char* data, Store store) {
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
      transpose8<1, Ops, NeonPolicy>(r);
#pragma GCC unroll 8
      for (unsigned b = 0; b < 8; ++b) {
        store(8 * k + b, r[b]);
      }
      bit_group_done();
    }
  }

  // The inverse of planes_from_blocks: the bit transposes, then ZIP1/ZIP2 and ST4.
  template <typename L, typename Ops, typename Load>
  static void blocks_from_planes(Load load, unsigned char* data) {
    static_assert(sizeof(L) == 16, "NEON lanes");
    uint8x16_t bytes[8][8];
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      L r[8];
#pragma GCC unroll 8
      for (unsigned b = 0; b < 8; ++b) {
        r[b] = load(8 * k + b);
      }
      transpose8<1, Ops, NeonPolicy>(r);
#pragma GCC unroll 8
      for (unsigned g = 0; g < 8; ++g) {
        std::memcpy(&bytes[k][g], &r[g], sizeof r[g]);
      }
      bit_group_done();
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

  template <typename L, unsigned e> static L key_lane(const KeyWord (&key)[48]) { return key[e]; }

  // A round's masks in groups of four, each loaded at the first point that reads it, through a
  // pointer made to depend on a value of the S-box before: left free, the compiler loads all
  // twelve groups at the round's start and spills them.
  template <typename L> class KeyGroups {
  public:
    explicit KeyGroups(const KeyWord (&key)[48]) : next_(key) {}
    // The round's first loads have no output before them to wait for.
    template <unsigned from, unsigned to, bool first> void load(const L& previous) {
      if constexpr (from < to) {
        const KeyWord* at = next_;
        // The first loads too take the pointer through an asm, so that all are post-indexed
        // from one register rather than each from an address of its own.
        if constexpr (!first) {
          __asm__("" : "+r"(at) : "w"(previous));
        } else {
          __asm__("" : "+r"(at));
        }
        group_[from] = vld1q_u64_x4(reinterpret_cast<const std::uint64_t*>(at));
        next_ = at + key_groups::group_size;
        load<from + 1, to, first>(previous);
      }
    }
    template <unsigned slot> L lane() const {
      L out;
      std::memcpy(&out, &group_[slot / key_groups::group_size].val[slot % key_groups::group_size],
                  sizeof out);
      return out;
    }

  private:
    uint64x2x4_t group_[grouped_key_loads ? key_groups::groups : 1];
    const KeyWord* next_;
  };

  // What R0's planes take on the way in (keyed_in) and L16's on the way out (keyed_out): their
  // key bits where halves are kept keyed, else nothing.
  template <typename L, typename Ops, bool way_out>
  static L keyed_end(const RoundKeyMasks& keys, unsigned bit) {
    if constexpr (keeps_halves_keyed<Ops>) {
      return (way_out ? keys.keyed_out : keys.keyed_in)[bit];
    }
    static_cast<void>(keys), static_cast<void>(bit);
    return L{};
  }
};

} // namespace bitslice
} // namespace
} // namespace des_alg
