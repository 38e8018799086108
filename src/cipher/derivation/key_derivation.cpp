// Key derivation: the path the backend record names (a gathered one where the CPU allows,
// gather*.cpp), and the table path for the x86-64 CPUs without AVX2.
//
// The table path: PC1 by transposition (permuted_choice_1.hpp) leaves C and D as 28-bit
// integers, rotated as integers; Permuted Choice 2 is done by bit-field tables generated at
// compile time from pc2_table, holding their output already cooked into the schedule layout: one
// round key is a rotation and four lookups per half. Nothing branches on a key bit, but the
// lookups index tables with key bits.
#include "cipher/derivation/key_derivation.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/derivation/bit_field_tables.hpp"
#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/permuted_choice_1.hpp"
#include "cipher/tables/des_tables.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

// PC2 reads C and D separately: C gives round-key bits 1..24 (groups 1-4), D bits 25..48
// (groups 5-8). A lookup word packs the half's share of both schedule elements: C's share lies
// in bits 31..16 of each element and D's in bits 15..0, so a C word keeps the even element's
// share in its high 16 bits and the odd element's in its low 16, and a D word likewise.
constexpr BitField pc2_fields[4] = {{21, 7}, {14, 7}, {7, 7}, {0, 7}};

template <unsigned Half> // 0 for C, 1 for D
constexpr std::uint32_t pc2_image(unsigned half_bit) {
  const unsigned register_bit = 28 * Half + (27 - half_bit);
  for (unsigned j = 0; j < 24; ++j) {
    if (pc2_table[24 * Half + j] == register_bit) {
      const std::uint32_t raw = 0x800000U >> j;
      if (Half == 0) {
        const SchedulePair p = cook_subkeys(raw, 0);
        return (p.even & 0xffff0000U) | (p.odd >> 16);
      }
      const SchedulePair p = cook_subkeys(0, raw);
      return (p.even << 16) | (p.odd & 0xffffU);
    }
  }
  return 0;
}

constexpr auto pc2_c_lookup =
    make_bit_field_tables<std::uint32_t, 4, field_entries(pc2_fields)>(pc2_fields, pc2_image<0>);
constexpr auto pc2_d_lookup =
    make_bit_field_tables<std::uint32_t, 4, field_entries(pc2_fields)>(pc2_fields, pc2_image<1>);

static_assert(sizeof(pc2_c_lookup.entry) + sizeof(pc2_d_lookup.entry) <= 4096,
              "key-schedule tables must stay small enough to be cheap when cold");

// The sixteen round keys of C and D, stored in encryption order or reversed.
template <bool reversed> inline void round_keys(const Halves28& h, unsigned long* into) {
  // Each half next to a copy of itself: the 28 bits that end s bits below the top of the copy
  // are the half rotated left by s. Bits above them are ignored by the lookups.
  std::uint64_t cc = (std::uint64_t{h.c} << 28) | h.c;
  std::uint64_t dd = (std::uint64_t{h.d} << 28) | h.d;
  const auto c_tables = pc2_c_lookup.bases();
  const auto d_tables = pc2_d_lookup.bases();
#pragma GCC unroll 16
  for (std::size_t i = 0; i < des_rounds; ++i) {
    const unsigned s = rotation_table[i];
    const std::uint32_t pc = pc2_c_lookup(c_tables, cc >> (28 - s));
    const std::uint32_t pd = pc2_d_lookup(d_tables, dd >> (28 - s));
    const unsigned long even = (pc & 0xffff0000U) | (pd >> 16);
    const unsigned long odd = (pc << 16) | (pd & 0xffffU);
    // One round at a time: the next round's inputs "depend" on this round's results (the asm is
    // empty), so the compiler cannot interleave all sixteen rounds' lookups, which only spills
    // them to the stack and enlarges the frame to be scrubbed.
    __asm__ __volatile__("" : "+r"(cc), "+r"(dd) : "r"(even), "r"(odd));
    unsigned long* pair = into + 2 * pair_for_round(i, reversed);
    pair[0] = even;
    pair[1] = odd;
  }
}

} // namespace

#if defined(__x86_64__)
const Derivation derivations[4] = {derive_schedule_by_tables, derive_schedule_avx2,
                                   derive_schedule_avx512, derive_schedule_by_tables};
#elif defined(__aarch64__)
const Derivation derivations[4] = {derive_schedule_by_tables, derive_schedule_by_tables,
                                   derive_schedule_by_tables, derive_schedule_neon};
#endif
static_assert(static_cast<unsigned>(DerivationPath::tables) == 0 &&
                  static_cast<unsigned>(DerivationPath::avx2) == 1 &&
                  static_cast<unsigned>(DerivationPath::avx512) == 2 &&
                  static_cast<unsigned>(DerivationPath::neon) == 3,
              "derivations[] follows DerivationPath");

void derive_schedule_by_tables(const unsigned char* key, short direction, unsigned long* into) {
  const Halves28 h = permuted_choice_1(key);
  if (direction == SCHEDULE_DECRYPT) {
    round_keys<true>(h, into);
  } else {
    round_keys<false>(h, into);
  }
}

} // namespace des_alg
