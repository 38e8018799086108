// Reading schedules through the public interface.
#pragma once

#include <array>
#include <cstdint>

#include "des_alg.h"

namespace des_test {

using Schedule = std::array<unsigned long, 32>;

inline Schedule register_schedule() {
  Schedule s{};
  cpkey(s.data());
  return s;
}

inline Schedule schedule_of(const unsigned char* key, short direction) {
  deskey(const_cast<unsigned char*>(key), direction);
  return register_schedule();
}

// Round key r (0-based) as its eight 6-bit S-box groups, group 1 first, read back through the
// word layout: groups 1, 3, 5, 7 in the even element, 2, 4, 6, 8 in the odd one.
inline std::array<unsigned, 8> round_key_groups(const Schedule& s, unsigned r) {
  const unsigned long even = s[2 * r];
  const unsigned long odd = s[2 * r + 1];
  std::array<unsigned, 8> g{};
  for (unsigned field = 0; field < 4; ++field) {
    const unsigned shift = 24 - 8 * field;
    g[2 * field] = static_cast<unsigned>((even >> shift) & 63U);
    g[2 * field + 1] = static_cast<unsigned>((odd >> shift) & 63U);
  }
  return g;
}

} // namespace des_test
