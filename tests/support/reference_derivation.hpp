// The key derivation written out step by step, one byte per bit, straight from the standard's
// description: the reference the library's table-driven derivation is checked against, and a
// row in the benchmark. Branch-free: bits are moved as 0/1 values and masks, never tested.
#pragma once

#include <cstdint>

#include "cipher/common/key_schedule.hpp"
#include "cipher/tables/des_tables.hpp"
#include "des_alg.h"

namespace des_test {

inline void reference_derive(const unsigned char* key, short direction, unsigned long* into) {
  using namespace des_alg;
  unsigned char flag[56];
  for (unsigned j = 0; j < 56; ++j) {
    const unsigned l = pc1_table[j];
    flag[j] = static_cast<unsigned char>((key[l / 8] >> (7 - l % 8)) & 1U);
  }
  std::uint32_t raw[32];
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned m = direction == SCHEDULE_DECRYPT ? 2 * (15 - i) : 2 * i;
    const unsigned n = m + 1;
    raw[m] = raw[n] = 0;
    unsigned char rot[56];
    for (unsigned j = 0; j < 28; ++j) {
      const unsigned l = j + rotation_table[i];
      rot[j] = flag[l < 28 ? l : l - 28];
    }
    for (unsigned j = 28; j < 56; ++j) {
      const unsigned l = j + rotation_table[i];
      rot[j] = flag[l < 56 ? l : l - 28];
    }
    for (unsigned j = 0; j < 24; ++j) {
      // 0 - bit is all ones for a set bit and zero otherwise: a mask, not a branch.
      raw[m] |= (0x800000U >> j) & (0U - std::uint32_t{rot[pc2_table[j]]});
      raw[n] |= (0x800000U >> j) & (0U - std::uint32_t{rot[pc2_table[j + 24]]});
    }
  }
  for (unsigned i = 0; i < 16; ++i) {
    const SchedulePair p = cook_subkeys(raw[2 * i], raw[2 * i + 1]);
    into[2 * i] = p.even;
    into[2 * i + 1] = p.odd;
  }
}

} // namespace des_test
