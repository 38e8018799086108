// Shrinks a finished S-box circuit by resubstitution with observability don't-cares.
//
// The network is one of k-input functions (k = 2 or 3) over the 64 input points, each node a
// truth table over its inputs, and every node stands for itself or its complement: a reader's
// table absorbs a complemented input, and an output may come out complemented (the search's
// plain basis has every two-input function as one gate up to complement; a three-input
// function absorbs anything). A node v must keep its value only on the points where flipping
// it changes some output. It may then be replaced by an existing node outside its fanout, by
// one new node over such nodes, or (two-input nodes) by two or three new ones; the nodes only v
// read die with it. A replacement is taken only if the network ends up smaller, the first
// such node in topological order and its smallest replacement each time, until none saves a
// node: the pass is deterministic.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "truth_tables.hpp"

namespace sbox_search {

class Resubstitution {
public:
  // `nodes`: the six inputs then gates in topological order; `out`: the four outputs.
  Resubstitution(std::vector<Lut> nodes, const int (&out)[4], int arity)
      : nodes_(std::move(nodes)), arity_(arity) {
    std::copy(out, out + 4, out_);
    compact();
  }

  const std::vector<Lut>& nodes() const { return nodes_; }
  const int (&outputs() const)[4] { return out_; }
  const std::vector<u64>& values() const { return val_; }

  void run() {
    while (improve()) {
    }
  }

private:
  std::size_t size() const { return nodes_.size(); }

  void simulate() {
    val_.assign(size(), 0);
    for (std::size_t i = 0; i < size(); ++i)
      val_[i] = nodes_[i].arity == 0 ? input_table(static_cast<int>(i)) : lut_eval(nodes_[i], val_);
  }

  // Drops nodes no output reads and restores topological order (inputs stay first).
  void compact() {
    std::vector<int> order, state(size(), 0);
    for (int i = 0; i < 6; ++i)
      order.push_back(i), state[static_cast<std::size_t>(i)] = 2;
    auto visit = [&](auto&& self, int v) -> void {
      int& s = state[static_cast<std::size_t>(v)];
      if (s == 2)
        return;
      if (s == 1)
        std::abort(); // a cycle
      s = 1;
      const Lut& n = nodes_[static_cast<std::size_t>(v)];
      for (int i = 0; i < n.arity; ++i)
        self(self, n.in[i]);
      s = 2;
      order.push_back(v);
    };
    for (int o : out_)
      visit(visit, o);
    std::vector<int> place(size(), -1);
    std::vector<Lut> sorted;
    for (int v : order) {
      place[static_cast<std::size_t>(v)] = static_cast<int>(sorted.size());
      sorted.push_back(nodes_[static_cast<std::size_t>(v)]);
    }
    for (Lut& n : sorted)
      for (int i = 0; i < n.arity; ++i)
        n.in[i] = place[static_cast<std::size_t>(n.in[i])];
    for (int& o : out_)
      o = place[static_cast<std::size_t>(o)];
    nodes_ = std::move(sorted);
    simulate();
  }

  // Readers of v read r instead (complemented where `flip`).
  void redirect(int v, int r, bool flip) {
    for (Lut& n : nodes_)
      for (int i = 0; i < n.arity; ++i)
        if (n.in[i] == v) {
          n.in[i] = r;
          if (flip) {
            const unsigned bit = 1u << (n.arity - 1 - i);
            unsigned t = 0;
            for (unsigned q = 0; q < (1u << n.arity); ++q)
              t |= ((n.table >> (q ^ bit)) & 1) << q;
            n.table = t;
          }
        }
    for (int& o : out_)
      if (o == v)
        o = r;
  }

  // Two-input nodes must read both inputs: the plain basis has no constants or wires.
  bool usable(unsigned table) const {
    return arity_ == 3 || (((table ^ (table >> 2)) & 3) != 0 && ((table ^ (table >> 1)) & 5) != 0);
  }

  // The network with v's readers moved to r (complemented where `flip`) after `extra` new
  // nodes are added, if that leaves fewer nodes than `best` holds.
  bool try_replace(int v, int r, bool flip, const std::vector<Lut>& extra, Resubstitution& best,
                   bool& have) const {
    Resubstitution t = *this;
    for (const Lut& l : extra)
      t.nodes_.push_back(l);
    t.redirect(v, r, flip);
    t.compact();
    if (t.size() >= (have ? best.size() : size()))
      return false;
    best = std::move(t);
    return have = true;
  }

  static Lut node(int a, int b, int c, int arity, unsigned table) {
    return Lut{{a, b, c}, arity, table};
  }

  bool improve() {
    for (std::size_t v = 6; v < size(); ++v) {
      Resubstitution best = *this;
      bool have = false;
      consider(static_cast<int>(v), best, have);
      if (have) {
        *this = std::move(best);
        return true;
      }
    }
    return false;
  }

  // The smallest replacement of node v that saves a node, into `best` (`have` then set).
  void consider(int vi, Resubstitution& best, bool& have) const {
    const std::size_t n = size(), v = static_cast<std::size_t>(vi);
    // fanout (v included) and the care set
    std::vector<char> fanout(n, 0);
    std::vector<u64> flipped = val_;
    fanout[v] = 1;
    flipped[v] = ~val_[v];
    for (std::size_t i = v + 1; i < n; ++i) {
      const Lut& g = nodes_[i];
      for (int k = 0; k < g.arity; ++k)
        if (fanout[static_cast<std::size_t>(g.in[k])])
          fanout[i] = 1;
      if (fanout[i])
        flipped[i] = lut_eval(g, flipped);
    }
    u64 care = 0;
    for (int o : out_)
      care |= flipped[static_cast<std::size_t>(o)] ^ val_[static_cast<std::size_t>(o)];
    std::vector<int> cands;
    std::vector<u64> cv;
    for (std::size_t i = 0; i < n; ++i)
      if (!fanout[i])
        cands.push_back(static_cast<int>(i)), cv.push_back(val_[i]);
    const u64 t = val_[v];
    const int fresh = static_cast<int>(n);
    // an existing node
    for (std::size_t a = 0; a < cands.size(); ++a)
      if (((cv[a] ^ t) & care) == 0 || ((~cv[a] ^ t) & care) == 0)
        try_replace(vi, cands[a], ((cv[a] ^ t) & care) != 0, {}, best, have);
    // one new node
    const std::size_t c = cands.size();
    u64 x[3];
    unsigned table;
    for (std::size_t a = 0; a < c; ++a)
      for (std::size_t b = a + 1; b < c; ++b) {
        x[0] = cv[a], x[1] = cv[b];
        if (arity_ == 2) {
          if (fits(x, 2, t, care, table) && usable(table))
            try_replace(vi, fresh, false, {node(cands[a], cands[b], -1, 2, table)}, best, have);
          continue;
        }
        for (std::size_t d = b + 1; d < c; ++d) {
          x[2] = cv[d];
          if (fits(x, 3, t, care, table))
            try_replace(vi, fresh, false, {node(cands[a], cands[b], cands[d], 3, table)}, best,
                        have);
        }
      }
    if (!have && arity_ == 2)
      two_nodes(vi, t, care, cands, cv, best, have);
  }

  // Two new two-input nodes, g(f(a, b), d) for any g, or three, g(f(a, b), h(c, d)) for g an
  // AND or XOR up to complements; f and h each one of the five functions that are not
  // complements of each other.
  void two_nodes(int v, u64 t, u64 care, const std::vector<int>& cands, const std::vector<u64>& cv,
                 Resubstitution& best, bool& have) const {
    static constexpr unsigned inner[5] = {0x8, 0x4, 0x2, 0x1, 0x6};
    const std::size_t c = cands.size();
    const int fresh = static_cast<int>(size());
    struct Pair {
      u64 value;
      int a, b;
      unsigned f;
    };
    std::vector<Pair> pairs;
    for (std::size_t a = 0; a < c; ++a)
      for (std::size_t b = a + 1; b < c; ++b)
        for (unsigned f : inner) {
          const u64 ab[2] = {cv[a], cv[b]};
          const u64 y = table_value(f, 2, ab);
          pairs.push_back({y, cands[a], cands[b], f});
          for (std::size_t d = 0; d < c; ++d) {
            const u64 x[2] = {y, cv[d]};
            unsigned table;
            if (d != a && d != b && fits(x, 2, t, care, table) && usable(table))
              try_replace(v, fresh + 1, false,
                          {node(cands[a], cands[b], -1, 2, f), node(fresh, cands[d], -1, 2, table)},
                          best, have);
          }
        }
    // AND of two new nodes, any polarities: each must cover the points where the result is 1
    for (int complement = 0; complement < 2; ++complement) {
      const u64 want = complement ? ~t : t, ones = want & care;
      std::vector<std::pair<std::size_t, unsigned>> covering; // pair, polarity
      for (std::size_t i = 0; i < pairs.size(); ++i)
        for (unsigned pol = 0; pol < 2; ++pol)
          if (((pol ? ~pairs[i].value : pairs[i].value) & ones) == ones)
            covering.push_back({i, pol});
      for (std::size_t i = 0; i < covering.size(); ++i)
        for (std::size_t j = i + 1; j < covering.size(); ++j) {
          const Pair &p = pairs[covering[i].first], &q = pairs[covering[j].first];
          const unsigned pp = covering[i].second, pq = covering[j].second;
          const u64 x = pp ? ~p.value : p.value, y = pq ? ~q.value : q.value;
          if (((x & y) ^ want) & care)
            continue;
          unsigned table = 0; // x' & y' over the nodes as built
          for (unsigned r = 0; r < 4; ++r)
            if (((r >> 1) ^ pp) & ((r & 1) ^ pq) & 1)
              table |= 1u << r;
          try_replace(v, fresh + 2, complement != 0,
                      {node(p.a, p.b, -1, 2, p.f), node(q.a, q.b, -1, 2, q.f),
                       node(fresh, fresh + 1, -1, 2, table)},
                      best, have);
        }
    }
    // XOR of two new nodes: match on the care set by sorting
    std::vector<std::pair<u64, std::size_t>> keyed;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      keyed.push_back({pairs[i].value & care, i});
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < pairs.size(); ++i)
      for (int complement = 0; complement < 2; ++complement) {
        const u64 want = ((complement ? ~t : t) ^ pairs[i].value) & care;
        auto it =
            std::lower_bound(keyed.begin(), keyed.end(), std::make_pair(want, std::size_t{0}));
        for (; it != keyed.end() && it->first == want; ++it) {
          const Pair &p = pairs[i], &q = pairs[it->second];
          if (it->second <= i)
            continue;
          try_replace(v, fresh + 2, complement != 0,
                      {node(p.a, p.b, -1, 2, p.f), node(q.a, q.b, -1, 2, q.f),
                       node(fresh, fresh + 1, -1, 2, 0x6)},
                      best, have);
        }
      }
  }

  std::vector<Lut> nodes_;
  int out_[4];
  int arity_;
  std::vector<u64> val_;
};

} // namespace sbox_search
