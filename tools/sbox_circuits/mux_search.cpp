// A search for small DES S-box circuits by splitting outputs on inputs, with don't-cares.
//
// An output T is built against a care mask M, the inputs where its value matters. First the
// nodes already built are searched: one equal to T on M, then one new gate over existing nodes,
// then (two-input bases) two. Failing that, T is split on an input x not yet split on along
// this path: the halves x = 0 and x = 1 become targets of their own with narrower care masks,
// joined by one of seven junctions: a select of the two halves, one half corrected by an XOR
// on the other side, or one half widened by an OR (narrowed by an AND-NOT) on the other side,
// each correction built only where it still matters. The four outputs share one network and
// are built in a random order with random splits and junctions; near the top every split and
// junction is tried and the smallest kept. One seed is one circuit, so a result is reproduced
// from its S-box, basis and seed alone. With --resub the finished network is then shrunk by
// resubstitution (resubstitute.hpp), still deterministically; with --map a three-input circuit
// is made from the seed's two-input one (lut_mapping.hpp).
//
// Bases: plain (AND, OR, XOR, ANDN, NOT; ANDN a b is ~a & b), select (plain and MUX s b c,
// s ? b : c), ternary (LUT y tt a b c: any function of three nodes, truth-table bit
// 4a + 2b + c) and sha3 (select and the Armv8.2 SHA3 extension's XOR3 a b c, a ^ b ^ c, and
// BCAX a b c, a ^ (b & ~c)). Prints the smallest circuit over the seeds as lines "kind output
// inputs...", inputs a0..a5, outputs y0..y3, checked on all 64 inputs. Usage: sbox_mux_search
// --help.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cipher/tables/des_tables.hpp"
#include "lut_mapping.hpp"
#include "resubstitute.hpp"
#include "truth_tables.hpp"

namespace {

using sbox_search::input_table;
using sbox_search::u64;

enum class Basis { plain, select, ternary, sha3 };

// S-box `k` output bit `o` (0 = most significant) as a truth table: bit v is the output for
// input v, whose bit 5 - i is input a_i (a0 and a5 pick the row).
u64 output_table(int k, int o) {
  u64 t = 0;
  for (int v = 0; v < 64; ++v) {
    const int row = ((v >> 4) & 2) | (v & 1);
    if ((des_alg::s_boxes[k][row][(v >> 1) & 15] >> (3 - o)) & 1)
      t |= u64{1} << v;
  }
  return t;
}

enum Kind : char { input, and_, or_, xor_, andn, not_, mux, lut, xor3, bcax };

struct Node {
  u64 value;
  Kind kind;
  int a, b, c;
  unsigned table; // lut only
};

// The value of a three-input function over node values.
u64 lut_value(unsigned table, u64 a, u64 b, u64 c) {
  const u64 ins[3] = {a, b, c};
  return sbox_search::table_value(table, 3, ins);
}

u64 gate_value(Kind k, u64 a, u64 b) {
  switch (k) {
  case and_:
    return a & b;
  case or_:
    return a | b;
  case xor_:
    return a ^ b;
  case andn:
    return ~a & b;
  default:
    return ~a;
  }
}

// A junction joins the two halves of a split (see the top of the file).
enum Junction {
  select_halves,
  xor_fix_one,
  xor_fix_zero,
  or_fix_one,
  or_fix_zero,
  and_fix_one,
  and_fix_zero,
  junctions
};

class Search {
public:
  Search(Basis basis, u64 seed, int explore) : basis_(basis), rng_(seed), explore_(explore) {
    for (int i = 0; i < 6; ++i)
      nodes_.push_back({input_table(i), input, -1, -1, -1, 0});
    for (int i = 5; i > 0; --i)
      std::swap(order_[i], order_[rng_() % static_cast<u64>(i + 1)]);
  }

  std::vector<Node>& nodes() { return nodes_; }
  std::mt19937_64& rng() { return rng_; }

  int build(u64 t, u64 m, int depth) {
    if (const int f = find0(t, m); f >= 0)
      return f;
    Node g;
    if (find1(t, m, g, true))
      return add(g);
    if (basis_ != Basis::ternary && find2(t, m))
      return static_cast<int>(nodes_.size()) - 1;
    // splits on an input that divides the care set: all of them near the top, one at random
    // further down (a single care point always has a one-gate answer)
    std::vector<int> xs;
    for (int i = 0; i < 6; ++i)
      if ((m & value_of(i)) != 0 && (m & ~value_of(i)) != 0)
        xs.push_back(i);
    if (xs.empty())
      std::abort();
    if (depth >= explore_) {
      // further down, the split and junction whose parts the nodes built so far come closest
      // to, ties broken at random
      int best_cost = 1 << 30, x = -1, seen = 0;
      Junction j = select_halves;
      for (int i : xs)
        for (int k = 0; k < junctions; ++k) {
          const int c = estimate(t, m, i, static_cast<Junction>(k));
          if (c < best_cost)
            best_cost = c, seen = 0;
          if (c == best_cost && rng_() % static_cast<u64>(++seen) == 0)
            x = i, j = static_cast<Junction>(k);
        }
      return split(t, m, depth, x, j);
    }
    const std::size_t base = nodes_.size();
    std::vector<Node> best;
    int best_result = -1;
    for (int x : xs)
      for (int j = 0; j < junctions; ++j) {
        const int r = split(t, m, depth, x, static_cast<Junction>(j));
        if (best_result < 0 || nodes_.size() - base < best.size()) {
          best.assign(nodes_.begin() + static_cast<long>(base), nodes_.end());
          best_result = r;
        }
        nodes_.resize(base);
      }
    nodes_.insert(nodes_.end(), best.begin(), best.end());
    return best_result;
  }

private:
  u64 value_of(int node) const { return nodes_[static_cast<std::size_t>(node)].value; }
  int add(const Node& n) {
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size()) - 1;
  }
  int gate(Kind k, int a, int b) {
    return add({gate_value(k, value_of(a), value_of(b)), k, a, b, -1, 0});
  }
  int tern(unsigned table, int a, int b, int c) {
    return add({lut_value(table, value_of(a), value_of(b), value_of(c)), lut, a, b, c, table});
  }

  // In the plain basis every node stands for itself or its complement: with AND-NOT, every
  // two-input function of two nodes is one gate up to complement, and an output that ends up
  // complemented costs nothing (the transform keeps its plane complemented).
  bool loose() const { return basis_ == Basis::plain; }
  bool matches(u64 v, u64 t, u64 m) const {
    return ((v ^ t) & m) == 0 || (loose() && ((~v ^ t) & m) == 0);
  }
  // The value a node stands for when it matches t on m.
  static u64 as_wanted(u64 v, u64 t, u64 m) { return ((v ^ t) & m) == 0 ? v : ~v; }

  int find0(u64 t, u64 m) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (matches(nodes_[i].value, t, m))
        return static_cast<int>(i);
    return -1;
  }

  // A gate over nodes a and b whose value is want or (loose) its complement.
  int gate2(u64 want, int a, int b) {
    const u64 va = value_of(a), vb = value_of(b);
    const Kind kinds[] = {and_, or_, xor_, andn};
    for (Kind k : kinds)
      for (int swap = 0; swap < 2; ++swap) {
        const u64 v = swap ? gate_value(k, vb, va) : gate_value(k, va, vb);
        if (matches(v, want, ~u64{0}))
          return swap ? gate(k, b, a) : gate(k, a, b);
      }
    std::abort();
  }

  // One new gate over existing nodes equal to t on m, chosen at random among all such gates.
  bool find1(u64 t, u64 m, Node& out, bool with_triples) {
    const int n = static_cast<int>(nodes_.size());
    int seen = 0;
    auto take = [&](const Node& g) {
      if (rng_() % static_cast<u64>(++seen) == 0)
        out = g;
    };
    if (basis_ == Basis::ternary) {
      for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
          for (int c = b + 1; c < n; ++c) {
            const u64 ins[3] = {value_of(a), value_of(b), value_of(c)};
            unsigned table;
            if (sbox_search::fits(ins, 3, t, m, table))
              take({lut_value(table, ins[0], ins[1], ins[2]), lut, a, b, c, table});
          }
      return seen > 0;
    }
    for (int a = 0; a < n; ++a) {
      const u64 va = value_of(a);
      if (!loose() && ((~va ^ t) & m) == 0)
        take({~va, not_, a, a, -1, 0});
      for (int b = a + 1; b < n; ++b) {
        const u64 vb = value_of(b);
        if (matches(va & vb, t, m))
          take({va & vb, and_, a, b, -1, 0});
        if (matches(va | vb, t, m))
          take({va | vb, or_, a, b, -1, 0});
        if (matches(va ^ vb, t, m))
          take({va ^ vb, xor_, a, b, -1, 0});
        if (matches(~va & vb, t, m))
          take({~va & vb, andn, a, b, -1, 0});
        if (matches(va & ~vb, t, m))
          take({va & ~vb, andn, b, a, -1, 0});
      }
    }
    if (basis_ == Basis::sha3 && with_triples) {
      // a ^ b ^ c and a ^ (b & ~c): for each pair, the third node is looked up by value on m
      std::vector<std::pair<u64, int>> by_value;
      for (int i = 0; i < n; ++i)
        by_value.push_back({value_of(i) & m, i});
      std::sort(by_value.begin(), by_value.end());
      auto each_with = [&](u64 v, auto&& f) {
        auto it = std::lower_bound(by_value.begin(), by_value.end(), std::make_pair(v & m, -1));
        for (; it != by_value.end() && it->first == (v & m); ++it)
          f(it->second);
      };
      for (int b = 0; b < n; ++b)
        for (int c = 0; c < n; ++c) {
          if (b == c)
            continue;
          const u64 vb = value_of(b), vc = value_of(c);
          if (b < c)
            each_with(t ^ vb ^ vc, [&](int a) {
              if (a > c)
                take({value_of(a) ^ vb ^ vc, xor3, a, b, c, 0});
            });
          each_with(t ^ (vb & ~vc), [&](int a) {
            if (a != b && a != c)
              take({value_of(a) ^ (vb & ~vc), bcax, a, b, c, 0});
          });
        }
    }
    if ((basis_ == Basis::select || basis_ == Basis::sha3) && with_triples) {
      // s ? b : c matches where b matches on s and c off s
      for (int s = 0; s < n; ++s) {
        const u64 vs = value_of(s);
        std::vector<int> on, off;
        for (int i = 0; i < n; ++i) {
          if (((value_of(i) ^ t) & m & vs) == 0)
            on.push_back(i);
          if (((value_of(i) ^ t) & m & ~vs) == 0)
            off.push_back(i);
        }
        for (int b : on)
          for (int c : off)
            if (b != c && b != s && c != s)
              take({(vs & value_of(b)) | (~vs & value_of(c)), mux, s, b, c, 0});
      }
    }
    return seen > 0;
  }

  // Two new gates: an outer gate over an existing node and a new one found by find1.
  bool find2(u64 t, u64 m) {
    const int n = static_cast<int>(nodes_.size());
    const int start = static_cast<int>(rng_() % static_cast<u64>(n));
    for (int step = 0; step < n; ++step) {
      const int c = (start + step) % n;
      const u64 vc = value_of(c);
      Node g;
      if (loose()) {
        // t or ~t = x' & c' for some polarities of x and c, or x ^ c
        for (int q = 0; q < 4; ++q) {
          const u64 tq = (q & 1) ? ~t : t, cq = (q & 2) ? ~vc : vc;
          if ((tq & ~cq & m) == 0 && find1(tq, m & cq, g, false)) {
            const int x = add(g);
            return gate2(as_wanted(value_of(x), tq, m & cq) & cq, x, c), true;
          }
        }
        if (find1(t ^ vc, m, g, false)) {
          const int x = add(g);
          return gate2(as_wanted(value_of(x), t ^ vc, m) ^ vc, x, c), true;
        }
        continue;
      }
      // t = x & c, x | c, x ^ c, ~x & c, ~c & x
      if ((t & ~vc & m) == 0 && find1(t, m & vc, g, false))
        return add(g), gate(and_, static_cast<int>(nodes_.size()) - 1, c), true;
      if ((~t & vc & m) == 0 && find1(t, m & ~vc, g, false))
        return add(g), gate(or_, static_cast<int>(nodes_.size()) - 1, c), true;
      if (find1(t ^ vc, m, g, false))
        return add(g), gate(xor_, static_cast<int>(nodes_.size()) - 1, c), true;
      if ((t & ~vc & m) == 0 && find1(~t, m & vc, g, false))
        return add(g), gate(andn, static_cast<int>(nodes_.size()) - 1, c), true;
      if ((t & vc & m) == 0 && find1(t, m & ~vc, g, false))
        return add(g), gate(andn, c, static_cast<int>(nodes_.size()) - 1), true;
      if (basis_ == Basis::select || basis_ == Basis::sha3) {
        // t = c ? x : d or c ? d : x with d existing
        for (int d = 0; d < n; ++d) {
          const u64 vd = value_of(d);
          if (d != c && ((vd ^ t) & m & ~vc) == 0 && find1(t, m & vc, g, false)) {
            const int x = add(g);
            add({(vc & value_of(x)) | (~vc & vd), mux, c, x, d, 0});
            return true;
          }
          if (d != c && ((vd ^ t) & m & vc) == 0 && find1(t, m & ~vc, g, false)) {
            const int x = add(g);
            add({(vc & vd) | (~vc & value_of(x)), mux, c, d, x, 0});
            return true;
          }
        }
      }
    }
    return false;
  }

  static constexpr int far = 3; // a part that needs more than one new gate

  // What a target costs from the nodes there are now, 0 or 1 (with the value it would have),
  // or `far`.
  int peek(u64 t, u64 m, u64& value) {
    if (const int f = find0(t, m); f >= 0)
      return value = as_wanted(value_of(f), t, m), 0;
    Node g;
    if (find1(t, m, g, true))
      return value = as_wanted(g.value, t, m), 1;
    return far;
  }

  // The gates a junction adds besides its parts.
  int junction_gates(Junction j) const {
    if (basis_ == Basis::ternary)
      return 1;
    if (j == select_halves)
      return basis_ == Basis::select || basis_ == Basis::sha3 ? 1 : 3;
    if (basis_ == Basis::sha3 && j == xor_fix_zero)
      return 1;
    return 2;
  }

  // The estimated cost of splitting t on x with junction j, from the nodes there are now.
  int estimate(u64 t, u64 m, int x, Junction j) {
    const u64 xv = value_of(x), m0 = m & ~xv, m1 = m & xv;
    u64 va = 0, vb = 0;
    if (j == select_halves)
      return peek(t, m0, va) + peek(t, m1, vb) + junction_gates(j);
    const bool one = j == xor_fix_one || j == or_fix_one || j == and_fix_one;
    const u64 keep = one ? m0 : m1, fix = one ? m1 : m0;
    if (j == xor_fix_one || j == xor_fix_zero) {
      const int ca = peek(t, keep, va);
      if (ca == far)
        return 2 * far + junction_gates(j);
      if (((t ^ va) & fix) == 0)
        return ca;
      return ca + peek(t ^ va, fix, vb) + junction_gates(j);
    }
    if (j == or_fix_one || j == or_fix_zero) {
      if ((fix & t) == 0)
        return 1 << 20;
      const int ca = peek(t, keep | (fix & ~t), va);
      if (ca == far)
        return 2 * far + junction_gates(j);
      if ((fix & t & ~va) == 0)
        return ca;
      return ca + peek(t, fix & ~(t & va), vb) + junction_gates(j);
    }
    if ((fix & ~t) == 0)
      return 1 << 20;
    const int ca = peek(t, keep | (fix & t), va);
    if (ca == far)
      return 2 * far + junction_gates(j);
    if ((fix & ~t & va) == 0)
      return ca;
    return ca + peek(~t, fix & (t | va), vb) + junction_gates(j);
  }

  // Every target below has a care set strictly inside m, so the recursion ends.
  int split(u64 t, u64 m, int depth, int x, Junction j) {
    const u64 xv = value_of(x), m0 = m & ~xv, m1 = m & xv;
    const int d = depth + 1;
    // an OR or AND junction whose correction side needs nothing new is a plain select
    if ((j == or_fix_one && (m1 & t) == 0) || (j == or_fix_zero && (m0 & t) == 0) ||
        (j == and_fix_one && (m1 & ~t) == 0) || (j == and_fix_zero && (m0 & ~t) == 0))
      j = select_halves;
    if (loose())
      return split_loose(t, m, d, x, j);
    const bool tern = basis_ == Basis::ternary;
    switch (j) {
    case select_halves: {
      const int a = build(t, m0, d), b = build(t, m1, d);
      if (tern)
        return this->tern(0xca, x, b, a); // x ? b : a
      if (basis_ == Basis::select || basis_ == Basis::sha3)
        return add({(xv & value_of(b)) | (~xv & value_of(a)), mux, x, b, a, 0});
      return gate(or_, gate(andn, x, a), gate(and_, x, b));
    }
    case xor_fix_one:
    case xor_fix_zero: {
      const bool one = j == xor_fix_one;
      const u64 keep = one ? m0 : m1, fix = one ? m1 : m0;
      const int a = build(t, keep, d);
      if (((t ^ value_of(a)) & fix) == 0)
        return a;
      const int b = build(t ^ value_of(a), fix, d);
      if (tern)
        return this->tern(one ? 0x6c : 0xc6, x, a, b); // a ^ (x & b), a ^ (~x & b)
      if (basis_ == Basis::sha3 && !one)               // a ^ (b & ~x)
        return add({value_of(a) ^ (value_of(b) & ~xv), bcax, a, b, x, 0});
      return gate(xor_, a, one ? gate(and_, x, b) : gate(andn, x, b));
    }
    case or_fix_one:
    case or_fix_zero: {
      const bool one = j == or_fix_one;
      const u64 keep = one ? m0 : m1, fix = one ? m1 : m0;
      const int a = build(t, keep | (fix & ~t), d);
      const u64 va = value_of(a);
      if ((fix & t & ~va) == 0)
        return a;
      const int b = build(t, fix & ~(t & va), d);
      if (tern)
        return this->tern(one ? 0xec : 0xce, x, a, b); // a | (x & b), a | (~x & b)
      return gate(or_, a, one ? gate(and_, x, b) : gate(andn, x, b));
    }
    default: { // and_fix_one, and_fix_zero
      const bool one = j == and_fix_one;
      const u64 keep = one ? m0 : m1, fix = one ? m1 : m0;
      const int a = build(t, keep | (fix & t), d);
      const u64 va = value_of(a);
      if ((fix & ~t & va) == 0)
        return a;
      const int c = build(~t, fix & (t | va), d);
      if (tern)
        return this->tern(one ? 0x4c : 0xc4, x, a, c); // a & ~(x & c), a & ~(~x & c)
      return gate(andn, one ? gate(and_, x, c) : gate(andn, x, c), a);
    }
    }
  }

  // split() for the plain basis, where parts match up to complement: each junction gate is
  // made from the values its parts stand for.
  int split_loose(u64 t, u64 m, int d, int x, Junction j) {
    const u64 xv = value_of(x), m0 = m & ~xv, m1 = m & xv;
    auto wanted = [&](int node, u64 tt, u64 mm) { return as_wanted(value_of(node), tt, mm); };
    if (j == select_halves) {
      const int a = build(t, m0, d), b = build(t, m1, d);
      const u64 wa = ~xv & wanted(a, t, m0), wb = xv & wanted(b, t, m1);
      return gate2(wa | wb, gate2(wa, x, a), gate2(wb, x, b));
    }
    const bool one = j == xor_fix_one || j == or_fix_one || j == and_fix_one;
    const u64 keep = one ? m0 : m1, fix = one ? m1 : m0, side = one ? xv : ~xv;
    if (j == xor_fix_one || j == xor_fix_zero) {
      const int a = build(t, keep, d);
      const u64 wa = wanted(a, t, keep);
      if (((t ^ wa) & fix) == 0)
        return a;
      const int b = build(t ^ wa, fix, d);
      const u64 wg = side & wanted(b, t ^ wa, fix);
      return gate2(wa ^ wg, a, gate2(wg, x, b));
    }
    if (j == or_fix_one || j == or_fix_zero) {
      const int a = build(t, keep | (fix & ~t), d);
      const u64 wa = wanted(a, t, keep | (fix & ~t));
      if ((fix & t & ~wa) == 0)
        return a;
      const int b = build(t, fix & ~(t & wa), d);
      const u64 wg = side & wanted(b, t, fix & ~(t & wa));
      return gate2(wa | wg, a, gate2(wg, x, b));
    }
    const int a = build(t, keep | (fix & t), d);
    const u64 wa = wanted(a, t, keep | (fix & t));
    if ((fix & ~t & wa) == 0)
      return a;
    const int c = build(~t, fix & (t | wa), d);
    const u64 wg = side & wanted(c, ~t, fix & (t | wa));
    return gate2(wa & ~wg, a, gate2(wg, x, c));
  }

  Basis basis_;
  std::mt19937_64 rng_;
  int explore_;
  int order_[6] = {0, 1, 2, 3, 4, 5};
  std::vector<Node> nodes_;
};

struct Circuit {
  int gates = 1 << 30;
  u64 seed = 0;
  std::vector<std::string> lines;
};

// One circuit of S-box k for a seed: outputs in a random order, unused nodes dropped.
// The nodes that the outputs `out` (those with `skip` clear) read, inputs included.
std::vector<char> cone(const std::vector<Node>& nodes, const int (&out)[4], int skip) {
  std::vector<char> used(nodes.size(), 0);
  for (int i = 0; i < 6; ++i)
    used[static_cast<std::size_t>(i)] = 1;
  for (int o = 0; o < 4; ++o)
    if (o != skip)
      used[static_cast<std::size_t>(out[o])] = 1;
  for (std::size_t i = nodes.size(); i-- > 6;)
    if (used[i])
      for (int in : {nodes[i].a, nodes[i].b, nodes[i].c})
        if (in >= 0)
          used[static_cast<std::size_t>(in)] = 1;
  return used;
}

// The search's nodes as truth tables: its gates and three-input functions.
std::vector<sbox_search::Lut> as_luts(const std::vector<Node>& nodes) {
  std::vector<sbox_search::Lut> net;
  for (const Node& n : nodes) {
    sbox_search::Lut l{{n.a, n.b, n.c}, 2, 0};
    switch (n.kind) {
    case input:
      l = {{-1, -1, -1}, 0, 0};
      break;
    case lut:
      l.arity = 3, l.table = n.table;
      break;
    case and_:
      l.table = 0x8;
      break;
    case or_:
      l.table = 0xe;
      break;
    case xor_:
      l.table = 0x6;
      break;
    case andn:
      l.table = 0x2;
      break;
    default:
      std::abort();
    }
    net.push_back(l);
  }
  return net;
}

// A resubstituted network as nodes of its basis again: two-input nodes become the gate that
// gives their value or its complement from their inputs' values as built, and three-input nodes
// absorb complemented inputs, outputs exact.
std::vector<Node> as_nodes(const sbox_search::Resubstitution& r, int arity, int (&out)[4],
                           const u64 (&target)[4]) {
  const auto& ln = r.nodes();
  const auto& val = r.values();
  std::copy(r.outputs(), r.outputs() + 4, out);
  std::vector<Node> res;
  for (std::size_t i = 0; i < ln.size(); ++i) {
    const sbox_search::Lut& l = ln[i];
    if (l.arity == 0) {
      res.push_back({val[i], input, -1, -1, -1, 0});
      continue;
    }
    if (arity == 2) {
      const int a = l.in[0], b = l.in[1];
      const u64 va = res[static_cast<std::size_t>(a)].value,
                vb = res[static_cast<std::size_t>(b)].value;
      bool found = false;
      for (Kind k : {and_, or_, xor_, andn})
        for (int swap = 0; swap < 2 && !found; ++swap) {
          const u64 v = swap ? gate_value(k, vb, va) : gate_value(k, va, vb);
          if (v == val[i] || v == ~val[i]) {
            res.push_back({v, k, swap ? b : a, swap ? a : b, -1, 0});
            found = true;
          }
        }
      if (!found)
        std::abort();
      continue;
    }
    // the table over the inputs as emitted (complemented where they were)
    unsigned flip = 0;
    for (int k = 0; k < 3; ++k) {
      const auto in = static_cast<std::size_t>(l.in[k]);
      if (res[in].value != val[in])
        flip |= 1u << (2 - k);
    }
    unsigned table = 0;
    for (unsigned q = 0; q < 8; ++q)
      table |= ((l.table >> (q ^ flip)) & 1) << q;
    for (int o = 0; o < 4; ++o)
      if (out[o] == static_cast<int>(i) && val[i] != target[o])
        table ^= 0xff;
    const std::size_t a = static_cast<std::size_t>(l.in[0]), b = static_cast<std::size_t>(l.in[1]),
                      c = static_cast<std::size_t>(l.in[2]);
    res.push_back({lut_value(table, res[a].value, res[b].value, res[c].value), lut, l.in[0],
                   l.in[1], l.in[2], table});
  }
  return res;
}

// The network after resubstitution (plain and ternary bases).
std::vector<Node> resubstituted(const std::vector<Node>& nodes, int (&out)[4], Basis basis,
                                const u64 (&target)[4]) {
  const int arity = basis == Basis::ternary ? 3 : 2;
  sbox_search::Resubstitution r(as_luts(nodes), out, arity);
  r.run();
  return as_nodes(r, arity, out, target);
}

// The ternary basis's --map runs: the two-input circuit of the same seed, resubstituted,
// mapped onto three-input functions and resubstituted again.
std::vector<Node> mapped(const std::vector<Node>& plain, int (&out)[4], const u64 (&target)[4]) {
  sbox_search::Resubstitution two(as_luts(plain), out, 2);
  two.run();
  std::copy(two.outputs(), two.outputs() + 4, out);
  sbox_search::Resubstitution three(
      sbox_search::map_to_three_inputs(two.nodes(), two.values(), out), out, 3);
  three.run();
  return as_nodes(three, 3, out, target);
}

Circuit one_circuit(int k, Basis basis, u64 seed, int explore, bool resub, bool map) {
  Search s(map ? Basis::plain : basis, seed * 8 + static_cast<u64>(k), explore);
  int order[4] = {0, 1, 2, 3};
  for (int i = 3; i > 0; --i)
    std::swap(order[i], order[s.rng()() % static_cast<u64>(i + 1)]);
  u64 target[4];
  for (int o = 0; o < 4; ++o)
    target[o] = output_table(k, o);
  int out[4];
  for (int o : order)
    out[o] = s.build(target[o], ~u64{0}, 0);
  std::vector<Node> polished;
  if (map)
    polished = mapped(s.nodes(), out, target);
  else if (resub && basis != Basis::select && basis != Basis::sha3)
    polished = resubstituted(s.nodes(), out, basis, target);
  const auto& nodes = polished.empty() ? s.nodes() : polished;
  const auto used = cone(nodes, out, -1);
  std::vector<std::string> name(nodes.size());
  for (int i = 0; i < 6; ++i)
    name[static_cast<std::size_t>(i)] = "a" + std::to_string(i);
  Circuit c;
  c.seed = seed;
  c.gates = 0;
  static const char* const kinds[] = {"",    "AND", "OR",  "XOR",  "ANDN",
                                      "NOT", "MUX", "LUT", "XOR3", "BCAX"};
  for (std::size_t i = 6; i < nodes.size(); ++i) {
    if (!used[i])
      continue;
    const Node& n = nodes[i];
    name[i] = "t" + std::to_string(c.gates++);
    std::string l = std::string(kinds[n.kind]) + " " + name[i];
    if (n.kind == lut) {
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02x", n.table);
      l += buf;
    }
    l += " " + name[static_cast<std::size_t>(n.a)];
    if (n.kind != not_)
      l += " " + name[static_cast<std::size_t>(n.b)];
    if (n.kind == mux || n.kind == lut || n.kind == xor3 || n.kind == bcax)
      l += " " + name[static_cast<std::size_t>(n.c)];
    c.lines.push_back(l);
  }
  // every output checked on all 64 inputs; a complemented one (plain basis) ends in a NOT
  for (int o = 0; o < 4; ++o) {
    const u64 want = target[o];
    const u64 got = nodes[static_cast<std::size_t>(out[o])].value;
    const bool inverted = basis == Basis::plain && got == ~want;
    c.lines.push_back(std::string(inverted ? "NOT" : "BUF") + " y" + std::to_string(o) + " " +
                      name[static_cast<std::size_t>(out[o])]);
    if (got != want && !inverted) {
      std::fprintf(stderr, "sbox_mux_search: S%d output %d wrong for seed %llu\n", k + 1, o,
                   static_cast<unsigned long long>(seed));
      std::exit(1);
    }
  }
  return c;
}

const char* const usage =
    "usage: sbox_mux_search --sbox K --basis plain|select|ternary|sha3 [--seeds FIRST:COUNT]\n"
    "                       [--explore DEPTH] [--resub | --map]\n"
    "  Searches circuits for DES S-box K (1-8), one per seed (default seeds 1:1), and prints\n"
    "  the smallest (first seed on ties) as \"sbox K GATES SEED\" and its gates; a line\n"
    "  \"seed S GATES\" per seed goes to stderr. DEPTH: splits tried exhaustively down to this\n"
    "  depth (default 1). --resub: shrink each circuit by resubstitution with don't-cares\n"
    "  (plain and ternary bases). --map (ternary basis): the seed's plain circuit, resubstituted,\n"
    "  mapped onto three-input functions and resubstituted again.\n";

bool whole_number(const std::string& text, long long low, long long high, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && out >= low && out <= high;
}

} // namespace

int main(int argc, char** argv) {
  long long sbox = 0, first = 1, count = 1, explore = 1;
  Basis basis = Basis::plain;
  bool have_basis = false, resub = false, map = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", usage);
      return 0;
    }
    if (a == "--resub" || a == "--map") {
      (a == "--map" ? map : resub) = true;
      continue;
    }
    const bool has_value = i + 1 < argc;
    const std::string v = has_value ? argv[i + 1] : "";
    bool ok = has_value;
    if (a == "--sbox")
      ok = ok && whole_number(v, 1, 8, sbox);
    else if (a == "--explore")
      ok = ok && whole_number(v, 0, 6, explore);
    else if (a == "--seeds") {
      const auto colon = v.find(':');
      ok = ok && colon != std::string::npos &&
           whole_number(v.substr(0, colon), 0, 1LL << 40, first) &&
           whole_number(v.substr(colon + 1), 1, 1LL << 30, count);
    } else if (a == "--basis") {
      have_basis = ok && (v == "plain" || v == "select" || v == "ternary" || v == "sha3");
      ok = have_basis;
      basis = v == "select"    ? Basis::select
              : v == "ternary" ? Basis::ternary
              : v == "sha3"    ? Basis::sha3
                               : Basis::plain;
    } else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "sbox_mux_search: bad option %s\n%s", a.c_str(), usage);
      return 2;
    }
    ++i;
  }
  if (map && (resub || basis != Basis::ternary)) {
    std::fprintf(stderr, "sbox_mux_search: --map takes the ternary basis, without --resub\n%s",
                 usage);
    return 2;
  }
  if (sbox == 0 || !have_basis) {
    std::fprintf(stderr, "sbox_mux_search: --sbox and --basis are required\n%s", usage);
    return 2;
  }
  Circuit best;
  for (long long s = first; s < first + count; ++s) {
    Circuit c = one_circuit(static_cast<int>(sbox - 1), basis, static_cast<u64>(s),
                            static_cast<int>(explore), resub, map);
    std::fprintf(stderr, "seed %lld %d\n", s, c.gates);
    if (c.gates < best.gates)
      best = c;
  }
  std::printf("sbox %lld %d %llu\n", sbox, best.gates, static_cast<unsigned long long>(best.seed));
  for (const auto& l : best.lines)
    std::printf("%s\n", l.c_str());
}
