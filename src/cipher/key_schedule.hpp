// The one representation of a derived key: 32 words, 16 round keys in the order the block
// transform uses them. Each round key is a pair (even element first) whose 6-bit fields at bits
// 29..24, 21..16, 13..8 and 5..0 hold the round-key groups of S-boxes 1, 3, 5, 7 (even element)
// and 2, 4, 6, 8 (odd element). This layout is what usekey, cpkey and des_ctx expose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg {

inline constexpr std::size_t schedule_words = 32;
inline constexpr std::size_t schedule_rounds = 16;

struct CookedPair {
  std::uint32_t even;
  std::uint32_t odd;
};

// Regroups one round key, given as bits 1..24 (a) and 25..48 (b) with the first bit most
// significant, into the six-bit fields of the schedule layout.
constexpr CookedPair cook_subkeys(std::uint32_t a, std::uint32_t b) {
  return {((a << 6) & 0x3f000000U) | ((a << 10) & 0x003f0000U) | ((b >> 10) & 0x00003f00U) |
              ((b >> 6) & 0x0000003fU),
          ((a << 12) & 0x3f000000U) | ((a << 16) & 0x003f0000U) | ((b >> 4) & 0x00003f00U) |
              (b & 0x0000003fU)};
}

// Turns a schedule into the one for the other direction, in place: a decryption schedule is
// the encryption schedule with its round keys in reverse order, each pair keeping its even
// element first. The only place the library reverses a schedule.
inline void reverse_round_order(unsigned long* schedule) {
  for (std::size_t r = 0; r < schedule_rounds / 2; ++r) {
    unsigned long* a = schedule + 2 * r;
    unsigned long* b = schedule + 2 * (schedule_rounds - 1 - r);
    const unsigned long even = a[0];
    const unsigned long odd = a[1];
    a[0] = b[0];
    a[1] = b[1];
    b[0] = even;
    b[1] = odd;
  }
}

} // namespace des_alg
