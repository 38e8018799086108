// Maps a two-input network onto three-input functions: each function covers a cone of the
// network with at most three leaves (a 3-feasible cut). Cuts are chosen by area flow, then
// changed one at a time wherever that leaves fewer functions, in a fixed order, so the mapping
// is deterministic.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "truth_tables.hpp"

namespace sbox_search {

struct Cut {
  int leaf[3];
  int size;
};

inline bool same_cut(const Cut& x, const Cut& y) {
  if (x.size != y.size)
    return false;
  for (int i = 0; i < x.size; ++i)
    if (x.leaf[i] != y.leaf[i])
      return false;
  return true;
}

// The union of two sorted cuts, if it has at most three leaves.
inline bool merge(const Cut& x, const Cut& y, Cut& out) {
  int i = 0, j = 0;
  out.size = 0;
  while (i < x.size || j < y.size) {
    int v;
    if (j == y.size || (i < x.size && x.leaf[i] < y.leaf[j]))
      v = x.leaf[i++];
    else if (i == x.size || y.leaf[j] < x.leaf[i])
      v = y.leaf[j++];
    else
      v = x.leaf[i++], ++j;
    if (out.size == 3)
      return false;
    out.leaf[out.size++] = v;
  }
  return true;
}

// `nodes`: inputs 0..5, then two-input nodes in topological order (as Resubstitution leaves
// them), `values` their values; returns the three-input network (inputs first) with `out`
// renumbered. A cut of fewer than three leaves repeats its first.
inline std::vector<Lut> map_to_three_inputs(const std::vector<Lut>& nodes,
                                            const std::vector<u64>& values, int (&out)[4]) {
  const std::size_t n = nodes.size();
  std::vector<int> fanout(n, 0);
  for (const Lut& g : nodes)
    for (int k = 0; k < g.arity; ++k)
      ++fanout[static_cast<std::size_t>(g.in[k])];
  for (int o : out)
    ++fanout[static_cast<std::size_t>(o)];
  std::vector<std::vector<Cut>> cuts(n);
  for (std::size_t v = 0; v < n; ++v) {
    const Lut& g = nodes[v];
    const Cut self{{static_cast<int>(v), -1, -1}, 1};
    if (g.arity == 0) {
      cuts[v].push_back(self);
      continue;
    }
    for (const Cut& a : cuts[static_cast<std::size_t>(g.in[0])])
      for (const Cut& b : cuts[static_cast<std::size_t>(g.in[1])]) {
        Cut u;
        if (!merge(a, b, u))
          continue;
        bool seen = false;
        for (const Cut& c : cuts[v])
          seen = seen || same_cut(c, u);
        if (!seen)
          cuts[v].push_back(u);
      }
    cuts[v].push_back(self); // last: a leaf for its readers, never its own cover
  }
  // area flow in integers: a function counts 46080 (6!, times 64), so that shares of it split
  // among a leaf's readers stay nearly exact
  std::vector<long> flow(n, 0);
  std::vector<std::size_t> chosen(n, 0);
  for (std::size_t v = 6; v < n; ++v) {
    long best = -1;
    for (std::size_t c = 0; c + 1 < cuts[v].size(); ++c) {
      long f = 64 * 720;
      for (int i = 0; i < cuts[v][c].size; ++i) {
        const auto l = static_cast<std::size_t>(cuts[v][c].leaf[i]);
        f += flow[l] / (fanout[l] > 0 ? fanout[l] : 1);
      }
      if (best < 0 || f < best)
        best = f, chosen[v] = c;
    }
    flow[v] = best;
  }
  auto cover = [&](std::vector<char>& used) {
    used.assign(n, 0);
    std::vector<int> stack(out, out + 4);
    std::size_t count = 0;
    while (!stack.empty()) {
      const auto v = static_cast<std::size_t>(stack.back());
      stack.pop_back();
      if (v < 6 || used[v])
        continue;
      used[v] = 1, ++count;
      const Cut& c = cuts[v][chosen[v]];
      for (int i = 0; i < c.size; ++i)
        stack.push_back(c.leaf[i]);
    }
    return count;
  };
  std::vector<char> used;
  std::size_t size = cover(used);
  for (bool improved = true; improved;) {
    improved = false;
    for (std::size_t v = 6; v < n; ++v) {
      if (!used[v])
        continue;
      for (std::size_t c = 0; c + 1 < cuts[v].size(); ++c) {
        const std::size_t was = chosen[v];
        chosen[v] = c;
        std::vector<char> trial;
        const std::size_t s = cover(trial);
        if (s < size) {
          size = s, used = trial, improved = true;
        } else {
          chosen[v] = was;
        }
      }
    }
  }
  // the chosen functions in topological order (that of their roots)
  std::vector<int> place(n, -1);
  std::vector<Lut> mapped;
  for (std::size_t v = 0; v < 6; ++v)
    place[v] = static_cast<int>(v), mapped.push_back(nodes[v]);
  for (std::size_t v = 6; v < n; ++v) {
    if (!used[v])
      continue;
    const Cut& c = cuts[v][chosen[v]];
    Lut l{{0, 0, 0}, 3, 0};
    u64 x[3];
    for (int i = 0; i < 3; ++i) {
      const int leaf = c.leaf[i < c.size ? i : 0];
      l.in[i] = place[static_cast<std::size_t>(leaf)];
      x[i] = values[static_cast<std::size_t>(leaf)];
    }
    if (!fits(x, 3, values[v], ~u64{0}, l.table))
      std::abort(); // a node is a function of any of its cuts
    place[v] = static_cast<int>(mapped.size());
    mapped.push_back(l);
  }
  for (int& o : out)
    o = place[static_cast<std::size_t>(o)];
  return mapped;
}

} // namespace sbox_search
