// The one representation of a derived key: 32 words, 16 round keys in the order the block
// transform uses them. Each round key is a pair (even element first) whose 6-bit fields at bits
// 29..24, 21..16, 13..8 and 5..0 hold the round-key groups of S-boxes 1, 3, 5, 7 (even element)
// and 2, 4, 6, 8 (odd element). This layout is what usekey, cpkey and des_ctx expose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg {

// DES runs sixteen rounds, each with a round key of two schedule words.
inline constexpr std::size_t des_rounds = 16;
inline constexpr std::size_t schedule_words = 2 * des_rounds;

// One round key as the schedule holds it: two words, its S-box groups regrouped ("cooked") into
// the 6-bit fields above.
struct SchedulePair {
  std::uint32_t even;
  std::uint32_t odd;
};

// Regroups one round key, given as bits 1..24 (a) and 25..48 (b) with the first bit most
// significant, into the six-bit fields of the schedule layout.
constexpr SchedulePair cook_subkeys(std::uint32_t a, std::uint32_t b) {
  return {((a << 6) & 0x3f000000U) | ((a << 10) & 0x003f0000U) | ((b >> 10) & 0x00003f00U) |
              ((b >> 6) & 0x0000003fU),
          ((a << 12) & 0x3f000000U) | ((a << 16) & 0x003f0000U) | ((b >> 4) & 0x00003f00U) |
              (b & 0x0000003fU)};
}

// Round-key bit j (0 = bit 1, 0..47) alone, cooked: the pair it lands in.
constexpr SchedulePair cooked_bit(unsigned j) {
  return j < 24 ? cook_subkeys(0x800000U >> j, 0) : cook_subkeys(0, 0x800000U >> (j - 24));
}

// The pair that holds round key `round` (0-based, in the order encryption uses them), in a
// schedule stored in encryption order or with its round order reversed. A decryption schedule
// is the encryption schedule with its round keys in reverse order, each pair keeping its even
// element first: this is the library's one statement of that reversal.
constexpr std::size_t pair_for_round(std::size_t round, bool reversed) {
  return reversed ? des_rounds - 1 - round : round;
}

// The form of a schedule that ECB runs of four blocks or more read on arm64 (the table path and
// the byte planes), never exposed: a word per round key, in the schedule's order, the pair's odd
// element in its upper 32 bits and the even one in its lower 32, so that a round's key is one
// load. NEON's gather derives it as it is (derive_packed_schedule_neon).

// A schedule packed in place into its first 16 words (each pair's upper halves dropped: only
// the 6-bit fields count). Pair r is read before word r is written, since 2r >= r.
inline void pack_schedule(unsigned long* schedule) {
  for (std::size_t r = 0; r < des_rounds; ++r) {
    const unsigned long even = schedule[2 * r], odd = schedule[2 * r + 1];
    schedule[r] = (odd << 32) | (even & 0xffffffffUL);
  }
}

} // namespace des_alg
