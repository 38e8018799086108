// Key recovery: where each key bit sits in the first two round keys, found at compile time from
// the gather's sources (gather.hpp), then a derivation to confirm.
#include "cipher/derivation/key_recovery.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/common/key_schedule.hpp"
#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

// One key bit's place: schedule word (0..3: pairs 0 and 1 of an encryption schedule) and bit,
// and the key byte and weight it goes to.
struct KeyBitSource {
  std::uint8_t word;
  std::uint8_t bit;
  std::uint8_t byte;
  std::uint8_t weight;
};

struct KeyBitSources {
  KeyBitSource bit[56];
  bool complete;
};

constexpr KeyBitSources make_key_bit_sources() {
  KeyBitSources t{};
  t.complete = true;
  for (unsigned h = 0; h < 2; ++h) {
    for (unsigned j = 0; j < 28; ++j) {
      bool found = false;
      for (unsigned w = 0; w < 4 && !found; ++w) {
        for (unsigned b = 0; b < 32 && !found; ++b) {
          // C feeds bits 31..16 of every word, D bits 15..0 (checked in gather.hpp).
          if ((b >= 16) == (h == 0) && gather_sources.integer_bit[w][b] == int(27 - j)) {
            const KeyBitPlace p = key_place_of(h, j);
            t.bit[28 * h + j] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(b), p.byte,
                                 p.weight};
            found = true;
          }
        }
      }
      t.complete = t.complete && found;
    }
  }
  return t;
}
constexpr KeyBitSources key_bit_sources = make_key_bit_sources();
static_assert(key_bit_sources.complete, "the first two round keys hold every bit of C and D");

// The key as one native 64-bit load of its bytes: byte i at bits 8i..8i+7 (little-endian).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the key's bytes in load order");
constexpr unsigned key_position(const KeyBitSource& s) {
  unsigned weight_bit = 0;
  while ((1U << weight_bit) != s.weight) {
    ++weight_bit;
  }
  return 8U * s.byte + weight_bit;
}

// The same places as masked shifts: every key bit that moves the same distance from the same
// schedule word moves with one shift and one mask.
struct ShiftGroup {
  std::uint8_t word;
  int shift; // left by this much, or right by its negation
  std::uint64_t mask;
};
struct ShiftGroups {
  ShiftGroup group[56];
  std::size_t count;
};

constexpr ShiftGroups make_shift_groups() {
  ShiftGroups g{};
  for (const KeyBitSource& s : key_bit_sources.bit) {
    const int shift = int(key_position(s)) - int(s.bit);
    std::size_t i = 0;
    while (i < g.count && !(g.group[i].word == s.word && g.group[i].shift == shift)) {
      ++i;
    }
    if (i == g.count) {
      g.group[g.count++] = {s.word, shift, 0};
    }
    g.group[i].mask |= std::uint64_t{1} << key_position(s);
  }
  return g;
}
constexpr ShiftGroups shift_groups = make_shift_groups();

// Bits of C and D that round keys 1 and 2 both hold: in a schedule some key derives, their two
// places agree. Eight such pairs tell nearly every other schedule apart before a derivation.
struct TwinPlaces {
  std::uint8_t word[2];
  std::uint8_t bit[2];
};
struct Twins {
  TwinPlaces pair[8];
  std::size_t count;
};

constexpr Twins make_twins() {
  Twins t{};
  for (unsigned h = 0; h < 2 && t.count < 8; ++h) {
    for (unsigned j = 0; j < 28 && t.count < 8; ++j) {
      TwinPlaces p{};
      bool in_round[2] = {false, false};
      for (unsigned w = 0; w < 4; ++w) {
        for (unsigned b = 0; b < 32; ++b) {
          if ((b >= 16) == (h == 0) && gather_sources.integer_bit[w][b] == int(27 - j)) {
            in_round[w / 2] = true;
            p.word[w / 2] = static_cast<std::uint8_t>(w);
            p.bit[w / 2] = static_cast<std::uint8_t>(b);
          }
        }
      }
      if (in_round[0] && in_round[1]) {
        t.pair[t.count++] = p;
      }
    }
  }
  return t;
}
constexpr Twins twins = make_twins();
static_assert(twins.count == 8, "round keys 1 and 2 share bits of C and D");

bool twins_agree(const unsigned long* first, const unsigned long* second) {
  const unsigned long words[4] = {first[0], first[1], second[0], second[1]};
  unsigned long diff = 0;
  for (const TwinPlaces& p : twins.pair) {
    diff |= (words[p.word[0]] >> p.bit[0]) ^ (words[p.word[1]] >> p.bit[1]);
  }
  return (diff & 1) == 0;
}

// The bits outside the 6-bit fields, zero in every derived schedule word.
constexpr unsigned long field_bits = 0x3f3f3f3fUL;

// The key that pairs `first` and `second` would come from if they were round keys 1 and 2.
template <std::size_t... G>
std::uint64_t key_of(const unsigned long (&words)[4], std::index_sequence<G...>) {
  const auto moved = [&](const ShiftGroup& g) {
    const std::uint64_t v = words[g.word];
    return (g.shift >= 0 ? v << g.shift : v >> -g.shift) & g.mask;
  };
  return (moved(shift_groups.group[G]) | ...);
}

void key_of(const unsigned long* first, const unsigned long* second, unsigned char* key) {
  const unsigned long words[4] = {first[0], first[1], second[0], second[1]};
  const std::uint64_t k = key_of(words, std::make_index_sequence<shift_groups.count>{});
  std::memcpy(key, &k, sizeof k);
}

// Whether derive(key, direction) is `schedule`, every word compared whole. The derived copy is
// left to the caller's scrub.
bool derives(const unsigned char* key, short direction, const unsigned long* schedule) {
  unsigned long derived[schedule_words];
  derive_schedule(key, direction, derived);
  unsigned long diff = 0;
  for (std::size_t i = 0; i < schedule_words; ++i) {
    diff |= derived[i] ^ schedule[i];
  }
  return diff == 0;
}

} // namespace

bool recover_key(const unsigned long* schedule, unsigned char* key, short* direction) {
  unsigned long outside = 0;
  for (std::size_t i = 0; i < schedule_words; ++i) {
    outside |= schedule[i] & ~field_bits;
  }
  if (outside != 0) {
    return false; // no key derives bits there
  }
  // Encryption keeps round keys 1 and 2 in pairs 0 and 1, decryption in pairs 15 and 14.
  for (const short d : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
    const unsigned long* first = schedule + 2 * pair_for_round(0, d == SCHEDULE_DECRYPT);
    const unsigned long* second = schedule + 2 * pair_for_round(1, d == SCHEDULE_DECRYPT);
    if (twins_agree(first, second)) {
      key_of(first, second, key);
      if (derives(key, d, schedule)) {
        *direction = d;
        return true;
      }
    }
  }
  return false;
}

} // namespace des_alg
