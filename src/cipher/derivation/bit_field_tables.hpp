// Bit permutations done by table lookup: the input word is cut into fields of a few bits,
// and one small table per field holds, for every value of the field, the output bits it selects.
// Tables are built at compile time from a rule saying where each input bit goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/common/compiler.hpp"

namespace des_alg {

struct BitField {
  unsigned shift; // position of the field's lowest bit in the input word
  unsigned width;
};

template <typename Word, std::size_t Fields, std::size_t Entries> struct BitFieldTables {
  BitField field[Fields];
  std::uint16_t first[Fields]; // where each field's table starts in `entry`
  Word entry[Entries];

  // One base pointer per field's table, taken once for many lookups.
  struct Bases {
    const Word* table[Fields];
  };
  Bases bases() const {
    Bases b{};
    for (std::size_t c = 0; c < Fields; ++c) {
      b.table[c] = in_own_register(entry + first[c]);
    }
    return b;
  }
  // The permuted word: one lookup per field, ORed together. Input bits outside every field are
  // ignored.
  Word operator()(const Bases& b, std::uint64_t in) const {
    Word out = 0;
#pragma GCC unroll 16
    for (std::size_t c = 0; c < Fields; ++c) {
      out |= b.table[c][(in >> field[c].shift) & ((1U << field[c].width) - 1U)];
    }
    return out;
  }
};

template <std::size_t Fields>
constexpr std::size_t field_entries(const BitField (&fields)[Fields]) {
  std::size_t n = 0;
  for (const BitField& c : fields) {
    n += std::size_t{1} << c.width;
  }
  return n;
}

// `image(bit)` is the output (a Word with the bits that input bit `bit` sets) of one input bit.
template <typename Word, std::size_t Fields, std::size_t Entries, typename Image>
constexpr BitFieldTables<Word, Fields, Entries>
make_bit_field_tables(const BitField (&fields)[Fields], Image image) {
  BitFieldTables<Word, Fields, Entries> t{};
  std::size_t first = 0;
  for (std::size_t c = 0; c < Fields; ++c) {
    t.field[c] = fields[c];
    t.first[c] = static_cast<std::uint16_t>(first);
    for (std::size_t v = 0; v < (std::size_t{1} << fields[c].width); ++v) {
      Word out = 0;
      for (unsigned b = 0; b < fields[c].width; ++b) {
        if (((v >> b) & 1U) != 0) {
          out |= image(fields[c].shift + b);
        }
      }
      t.entry[first + v] = out;
    }
    first += std::size_t{1} << fields[c].width;
  }
  return t;
}

} // namespace des_alg
