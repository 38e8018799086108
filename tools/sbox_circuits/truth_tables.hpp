// Truth tables over the 64 points of an S-box's six inputs: a node's value is a 64-bit word
// whose bit v is its value at input v (bit 5 - i of v is input a_i), and a function of k nodes
// is a table of 2^k bits, bit q its value where the nodes are q's bits, the first highest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbox_search {

using u64 = std::uint64_t;

// Input a_i.
inline u64 input_table(int i) {
  u64 t = 0;
  for (int v = 0; v < 64; ++v)
    if ((v >> (5 - i)) & 1)
      t |= u64{1} << v;
  return t;
}

// The value of `table` over the `arity` values at `ins`.
inline u64 table_value(unsigned table, int arity, const u64* ins) {
  u64 r = 0;
  for (unsigned q = 0; q < (1u << arity); ++q) {
    if (!((table >> q) & 1))
      continue;
    u64 p = ~u64{0};
    for (int i = 0; i < arity; ++i)
      p &= ((q >> (arity - 1 - i)) & 1) ? ins[i] : ~ins[i];
    r |= p;
  }
  return r;
}

// The table over `ins` that equals t on m, if t is constant on each of their cells within m
// (cells empty in m are 0).
inline bool fits(const u64* ins, int arity, u64 t, u64 m, unsigned& table) {
  table = 0;
  for (unsigned q = 0; q < (1u << arity); ++q) {
    u64 p = m;
    for (int i = 0; i < arity; ++i)
      p &= ((q >> (arity - 1 - i)) & 1) ? ins[i] : ~ins[i];
    const u64 on = t & p;
    if (on == p && p != 0)
      table |= 1u << q;
    else if (on != 0)
      return false;
  }
  return true;
}

// A node of a network of such functions; the six inputs come first, with arity 0.
struct Lut {
  int in[3]; // the first `arity` are used
  int arity;
  unsigned table;
};

inline u64 lut_eval(const Lut& n, const std::vector<u64>& val) {
  u64 x[3] = {};
  for (int i = 0; i < n.arity; ++i)
    x[i] = val[static_cast<std::size_t>(n.in[i])];
  return table_value(n.table, n.arity, x);
}

} // namespace sbox_search
