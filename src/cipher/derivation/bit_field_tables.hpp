// Bit permutations done by table lookup: the input word is cut into chunks of a few bits, and
// one small table per chunk holds, for every value of the chunk, the output bits it selects.
// Tables are built at compile time from a rule saying where each input bit goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/common/compiler.hpp"

namespace des_alg {

struct Chunk {
  unsigned shift; // position of the chunk's lowest bit in the input word
  unsigned width;
};

template <typename Word, std::size_t Chunks, std::size_t Entries> struct ChunkTables {
  Chunk chunk[Chunks];
  std::uint16_t first[Chunks]; // where each chunk's table starts in `entry`
  Word entry[Entries];

  // One base pointer per chunk's table, taken once for many lookups.
  struct Bases {
    const Word* table[Chunks];
  };
  Bases bases() const {
    Bases b{};
    for (std::size_t c = 0; c < Chunks; ++c) {
      b.table[c] = in_own_register(entry + first[c]);
    }
    return b;
  }
  // The permuted word: one lookup per chunk, ORed together. Input bits outside every chunk are
  // ignored.
  Word operator()(const Bases& b, std::uint64_t in) const {
    Word out = 0;
#pragma GCC unroll 16
    for (std::size_t c = 0; c < Chunks; ++c) {
      out |= b.table[c][(in >> chunk[c].shift) & ((1U << chunk[c].width) - 1U)];
    }
    return out;
  }
};

template <std::size_t Chunks> constexpr std::size_t chunk_entries(const Chunk (&chunks)[Chunks]) {
  std::size_t n = 0;
  for (const Chunk& c : chunks) {
    n += std::size_t{1} << c.width;
  }
  return n;
}

// `image(bit)` is the output (a Word with the bits that input bit `bit` sets) of one input bit.
template <typename Word, std::size_t Chunks, std::size_t Entries, typename Image>
constexpr ChunkTables<Word, Chunks, Entries> make_chunk_tables(const Chunk (&chunks)[Chunks],
                                                               Image image) {
  ChunkTables<Word, Chunks, Entries> t{};
  std::size_t first = 0;
  for (std::size_t c = 0; c < Chunks; ++c) {
    t.chunk[c] = chunks[c];
    t.first[c] = static_cast<std::uint16_t>(first);
    for (std::size_t v = 0; v < (std::size_t{1} << chunks[c].width); ++v) {
      Word out = 0;
      for (unsigned b = 0; b < chunks[c].width; ++b) {
        if (((v >> b) & 1U) != 0) {
          out |= image(chunks[c].shift + b);
        }
      }
      t.entry[first + v] = out;
    }
    first += std::size_t{1} << chunks[c].width;
  }
  return t;
}

} // namespace des_alg
