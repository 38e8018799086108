// A gate-count search for the DES S-boxes in two-input gates (AND, OR, XOR, AND-NOT, NOT).
//
// Each output f of an S-box is expanded on two of its six inputs, p and q. Per output and per
// select input one of three expansions is chosen: f = f0 ^ p & (f0 ^ f1), f = f1 ^ ~p & (f0 ^ f1)
// or f = ~p & f0 ^ p & f1. Over both selects that leaves f as an XOR of at most four products
// (monomial in p, q) & (coefficient), where the coefficients are functions of the other four
// inputs only. The sixteen coefficients of the four outputs are then built as one shared
// network: a greedy search over 4-input truth tables that, gate by gate, adds the gate that
// brings the coefficients still missing closest, ties broken at random, many times over.
// With "select", an output may instead be p ? (q ? f11 : f10) : (q ? f01 : f00): three bit-select
// gates ("MUX y s b c" is s ? b : c) over the four cofactors, for instruction sets with a
// one-instruction select.
//
// Nodes are kept up to complement while searching (with AND-NOT every two-input function of
// two nodes is one gate up to complement); the exact polarity is settled when the circuit is
// written out, and an output that ends up complemented costs one NOT.
//
// Prints, per S-box, its gates as lines "kind output inputs..." (kinds AND OR XOR ANDN NOT;
// ANDN a b is ~a & b), inputs a0..a5, outputs y0..y3, checked here on all 64 inputs.
// Usage: sbox_search --help. Built by CMake (target sbox_search) with the project's warnings;
// deterministic for given arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "cipher/tables/des_tables.hpp"

namespace {

using u16 = std::uint16_t;
using u64 = std::uint64_t;

// S-box `k` output bit `o` (0 = most significant) as a 64-bit truth table: bit v is the output
// for input v, whose bit 5 - i is input a_i (a0 and a5 pick the row).
u64 output_table(int k, int o) {
  u64 t = 0;
  for (int v = 0; v < 64; ++v) {
    const int row = ((v >> 4) & 2) | (v & 1);
    const int col = (v >> 1) & 15;
    if ((des_alg::s_boxes[k][row][col] >> (3 - o)) & 1)
      t |= u64{1} << v;
  }
  return t;
}

u64 input_table(int i) {
  u64 t = 0;
  for (int v = 0; v < 64; ++v)
    if ((v >> (5 - i)) & 1)
      t |= u64{1} << v;
  return t;
}

u16 canon(u16 f) { return (f & 1) ? static_cast<u16>(~f) : f; }

// Formula size of every 4-input function up to complement over the full two-input basis: an
// estimate of what a missing coefficient still costs.
std::vector<std::uint8_t> formula_cost() {
  std::vector<std::uint8_t> cost(65536, 255);
  std::vector<std::vector<u16>> level(1);
  auto put = [&](u16 f, int c) {
    f = canon(f);
    if (cost[f] <= c)
      return;
    cost[f] = cost[static_cast<u16>(~f)] = static_cast<std::uint8_t>(c);
    level[c].push_back(f);
  };
  put(0, 0);
  for (int i = 0; i < 4; ++i) {
    u16 x = 0;
    for (int m = 0; m < 16; ++m)
      if ((m >> i) & 1)
        x |= static_cast<u16>(1u << m);
    put(x, 0);
  }
  for (int c = 1; c < 12; ++c) {
    level.emplace_back();
    for (int i = 0; i + i <= c - 1; ++i) {
      const int j = c - 1 - i;
      for (std::size_t a = 0; a < level[i].size(); ++a) {
        for (std::size_t b = (i == j ? a : 0); b < level[j].size(); ++b) {
          const u16 x = level[i][a], y = level[j][b];
          put(x & y, c);
          put(~x & y, c);
          put(x & ~y, c);
          put(x | y, c);
          put(x ^ y, c);
        }
      }
    }
    if (std::all_of(cost.begin(), cost.end(), [](std::uint8_t v) { return v != 255; }))
      break;
  }
  return cost;
}

// A gate of the shared coefficient network, up to complement: kind 0..4 = AND, ~a&b, a&~b, OR,
// XOR of canonical node values.
struct Gate {
  int kind, a, b;
};

u16 apply(int kind, u16 x, u16 y) {
  switch (kind) {
  case 0:
    return x & y;
  case 1:
    return static_cast<u16>(~x & y);
  case 2:
    return static_cast<u16>(x & ~y);
  case 3:
    return x | y;
  default:
    return x ^ y;
  }
}

struct Network {
  std::vector<u16> nodes;  // canonical values; the first four are the inputs
  std::vector<Gate> gates; // gate g makes node 4 + g
};

// Builds every target (canonical, non-constant) into one network, greedily.
Network build(const std::vector<u16>& targets, const std::vector<std::uint8_t>& cost,
              std::mt19937_64& rng) {
  Network net;
  std::vector<char> have(65536, 0);
  for (int i = 0; i < 4; ++i) {
    u16 x = 0;
    for (int m = 0; m < 16; ++m)
      if ((m >> i) & 1)
        x |= static_cast<u16>(1u << m);
    net.nodes.push_back(x);
    have[x] = 1;
  }
  std::vector<u16> missing;
  for (u16 t : targets)
    if (!have[t] && t != 0 && std::find(missing.begin(), missing.end(), t) == missing.end())
      missing.push_back(t);
  auto add = [&](int kind, int a, int b) {
    const u16 v = canon(apply(kind, net.nodes[a], net.nodes[b]));
    net.gates.push_back({kind, a, b});
    net.nodes.push_back(v);
    have[v] = 1;
    missing.erase(std::remove(missing.begin(), missing.end(), v), missing.end());
  };
  while (!missing.empty()) {
    const int n = static_cast<int>(net.nodes.size());
    // A missing target one gate away is taken at once.
    bool took = false;
    for (int a = 0; a < n && !took; ++a)
      for (int b = a + 1; b < n && !took; ++b)
        for (int kind = 0; kind < 5 && !took; ++kind) {
          const u16 v = canon(apply(kind, net.nodes[a], net.nodes[b]));
          if (std::find(missing.begin(), missing.end(), v) != missing.end()) {
            add(kind, a, b);
            took = true;
          }
        }
    if (took)
      continue;
    // Otherwise the gate that leaves the missing targets cheapest.
    std::vector<int> base(missing.size());
    for (std::size_t t = 0; t < missing.size(); ++t) {
      int d = cost[missing[t]];
      for (int s = 0; s < n; ++s)
        d = std::min(d, 1 + cost[missing[t] ^ net.nodes[s]]);
      base[t] = d;
    }
    int best = 1 << 30;
    std::vector<std::array<int, 3>> ties;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        for (int kind = 0; kind < 5; ++kind) {
          const u16 g = canon(apply(kind, net.nodes[a], net.nodes[b]));
          if (have[g])
            continue;
          int score = 0;
          for (std::size_t t = 0; t < missing.size(); ++t) {
            const u16 m = missing[t];
            int d = std::min(base[t], 1 + cost[m ^ g]);
            if (d > 1) {
              for (int s = 0; s < n && d > 1; ++s) {
                const u16 y = net.nodes[s];
                if (canon(g & y) == m || canon(~g & y) == m || canon(g & ~y) == m ||
                    canon(g | y) == m || (g ^ y) == m)
                  d = 1;
              }
            }
            score += d;
          }
          if (score < best) {
            best = score;
            ties.clear();
          }
          if (score == best)
            ties.push_back({kind, a, b});
        }
    const auto& pick = ties[rng() % ties.size()];
    add(pick[0], pick[1], pick[2]);
  }
  return net;
}

// Expansion of one output on its two selects: per select 0 = f0 ^ s&(f0^f1), 1 = f1 ^
// ~s&(f0^f1), 2 = ~s&f0 ^ s&f1. Term (i, j) is (monomial i in p) & (monomial j in q) &
// coefficient[i][j]; monomials: 0 = 1, 1 = s, 2 = ~s.
struct Expansion {
  u16 coef[2][2];
  int mono[2][2][2]; // [i][j] -> {monomial in p, monomial in q}
  bool select;       // f = p ? (q ? coef[1][1] : coef[1][0]) : (q ? coef[0][1] : coef[0][0])
};

// Cofactors f_cp_cq of a 6-input table over the four other inputs (bit m: rest input r has
// value bit r of m).
std::array<std::array<u16, 2>, 2> cofactors(u64 f, int p, int q, const int (&rest)[4]) {
  std::array<std::array<u16, 2>, 2> c{};
  for (int cp = 0; cp < 2; ++cp)
    for (int cq = 0; cq < 2; ++cq)
      for (int m = 0; m < 16; ++m) {
        int v = (cp << (5 - p)) | (cq << (5 - q));
        for (int r = 0; r < 4; ++r)
          if ((m >> r) & 1)
            v |= 1 << (5 - rest[r]);
        if ((f >> v) & 1)
          c[cp][cq] |= static_cast<u16>(1u << m);
      }
  return c;
}

// One variable's expansion of a pair (g0, g1) of cofactors: coefficients and monomials.
void expand1(int how, u16 g0, u16 g1, u16 (&c)[2], int (&mono)[2]) {
  if (how == 0) {
    c[0] = g0, c[1] = g0 ^ g1, mono[0] = 0, mono[1] = 1;
  } else if (how == 1) {
    c[0] = g1, c[1] = g0 ^ g1, mono[0] = 0, mono[1] = 2;
  } else {
    c[0] = g0, c[1] = g1, mono[0] = 2, mono[1] = 1;
  }
}

Expansion expand(const std::array<std::array<u16, 2>, 2>& f, int how_p, int how_q) {
  Expansion e{};
  // along q first, then along p for each of the two q-coefficients
  u16 a[2][2];
  int mq[2], mp[2];
  for (int cp = 0; cp < 2; ++cp)
    expand1(how_q, f[cp][0], f[cp][1], a[cp], mq);
  for (int j = 0; j < 2; ++j) {
    u16 c[2];
    expand1(how_p, a[0][j], a[1][j], c, mp);
    for (int i = 0; i < 2; ++i) {
      e.coef[i][j] = c[i];
      e.mono[i][j][0] = mp[i];
      e.mono[i][j][1] = mq[j];
    }
  }
  return e;
}

// Gates of the written-out circuit, exact values alongside.
struct Out {
  std::vector<std::string> lines;
  std::vector<u64> values;
  std::vector<std::string> names;
  int temp = 0;
  int node(const std::string& name, u64 v) {
    names.push_back(name);
    values.push_back(v);
    return static_cast<int>(values.size()) - 1;
  }
  // A gate reading nodes `ins`, named `name` or the next temporary.
  int gate(const char* kind, std::initializer_list<int> ins, u64 v, const std::string& name = "") {
    const std::string n = name.empty() ? "t" + std::to_string(temp++) : name;
    std::string line = std::string(kind) + " " + n;
    for (int i : ins)
      line += " " + names[i];
    lines.push_back(line);
    return node(n, v);
  }
};

// Exact node for a value wanted up to complement from exact nodes x and y: returns the node and
// whether it holds the complement.
struct Ref {
  int node;
  bool inv;
};

Ref make(Out& out, int kind, Ref x, Ref y) {
  // the wanted canonical function g = kind(X, Y) of the true values X, Y
  const u64 X = out.values[x.node] ^ (x.inv ? ~u64{0} : 0);
  const u64 Y = out.values[y.node] ^ (y.inv ? ~u64{0} : 0);
  u64 want;
  switch (kind) {
  case 0:
    want = X & Y;
    break;
  case 1:
    want = ~X & Y;
    break;
  case 2:
    want = X & ~Y;
    break;
  case 3:
    want = X | Y;
    break;
  default:
    want = X ^ Y;
    break;
  }
  const u64 vx = out.values[x.node], vy = out.values[y.node];
  if (kind == 4) {
    const int n = out.gate("XOR", {x.node, y.node}, vx ^ vy);
    return {n, (vx ^ vy) != want};
  }
  // an AND-type function: (vx ^ ax) & (vy ^ ay), possibly complemented
  for (int ax = 0; ax < 2; ++ax)
    for (int ay = 0; ay < 2; ++ay) {
      const u64 mx = ax ? ~vx : vx, my = ay ? ~vy : vy;
      const u64 g = mx & my;
      if (g != want && ~g != want)
        continue;
      int n;
      u64 v;
      if (!ax && !ay)
        v = vx & vy, n = out.gate("AND", {x.node, y.node}, v);
      else if (ax && !ay)
        v = ~vx & vy, n = out.gate("ANDN", {x.node, y.node}, v);
      else if (!ax && ay)
        v = ~vy & vx, n = out.gate("ANDN", {y.node, x.node}, v);
      else
        v = vx | vy, n = out.gate("OR", {x.node, y.node}, v);
      return {n, v != want};
    }
  std::abort();
}

// s ? x : y for refs x, y, or constants (kind 0 / 1 in place of a ref: node -1 / -2), with a
// bit-select gate where the two agree in polarity.
Ref select(Out& out, int s, Ref x, Ref y) {
  const u64 vs = out.values[s];
  auto value = [&](Ref r) {
    return r.node == -1   ? u64{0}
           : r.node == -2 ? ~u64{0}
                          : out.values[r.node] ^ (r.inv ? ~u64{0} : 0);
  };
  const u64 want = (vs & value(x)) | (~vs & value(y));
  const Ref S{s, false};
  auto fix = [&](Ref r) { return Ref{r.node, out.values[r.node] != want}; };
  if (x.node < 0 && y.node < 0) {
    if (x.node == y.node)
      std::abort(); // a constant: not the case for DES
    return {s, x.node == -1};
  }
  if (x.node == -1)
    return fix(make(out, 1, S, y)); // ~s & y
  if (x.node == -2)
    return fix(make(out, 3, S, y)); // s | y
  if (y.node == -1)
    return fix(make(out, 0, S, x)); // s & x
  if (y.node == -2)
    return fix(make(out, 2, S, x)); // x | ~s, the complement of s & ~x
  if (x.node == y.node) {
    if (x.inv == y.inv)
      return x;
    return fix(make(out, 4, S, {x.node, false})); // s ? X : ~X, an XNOR
  }
  if (x.inv != y.inv) // one NOT so that both agree
    x = {out.gate("NOT", {x.node}, ~out.values[x.node]), !x.inv};
  const u64 vx = out.values[x.node], vy = out.values[y.node];
  const int n = out.gate("MUX", {s, x.node, y.node}, (vs & vx) | (~vs & vy));
  return fix({n, false});
}

struct Result {
  int gates = 1 << 30;
  std::vector<std::string> lines;
};

u64 lift(u16 f, const int (&rest)[4]) {
  u64 t = 0;
  for (int v = 0; v < 64; ++v) {
    int m = 0;
    for (int r = 0; r < 4; ++r)
      if ((v >> (5 - rest[r])) & 1)
        m |= 1 << r;
    if ((f >> m) & 1)
      t |= u64{1} << v;
  }
  return t;
}

// Gives output o the node of `acc` (a NOT where it holds the complement), checked exactly.
void name_output(Out& out, int o, Ref acc, int k) {
  const std::string y = "y" + std::to_string(o);
  if (acc.inv) {
    out.gate("NOT", {acc.node}, ~out.values[acc.node], y);
  } else if (acc.node == static_cast<int>(out.values.size()) - 1 && out.names[acc.node][0] == 't') {
    // the last gate is the output: give it the output's name
    const std::string old = out.names[acc.node];
    std::string& line = out.lines.back();
    line.replace(line.find(' ') + 1, old.size(), y);
    out.names[acc.node] = y;
  } else {
    out.gate("AND", {acc.node, acc.node}, out.values[acc.node],
             y); // a copy under the output's name
  }
  if (out.values.back() != output_table(k, o))
    std::abort();
}

// Writes the circuit of one configuration out exactly; returns its gate count and lines.
Result write_out(int k, int p, int q, const int (&rest)[4], const Expansion (&ex)[4],
                 const Network& net) {
  Out out;
  int in[6];
  for (int i = 0; i < 6; ++i)
    in[i] = out.node("a" + std::to_string(i), input_table(i));
  // the coefficient network, exact
  std::vector<Ref> ref;
  for (int r = 0; r < 4; ++r)
    ref.push_back({in[rest[r]], false});
  for (const Gate& g : net.gates)
    ref.push_back(make(out, g.kind, ref[g.a], ref[g.b]));
  auto coef_ref = [&](u16 c) -> Ref {
    const u16 cc = canon(c);
    for (std::size_t i = 0; i < net.nodes.size(); ++i)
      if (net.nodes[i] == cc) {
        const u64 want = lift(c, rest);
        const Ref r = ref[i];
        const u64 got = out.values[r.node] ^ (r.inv ? ~u64{0} : 0);
        return {r.node, r.inv != (got != want)};
      }
    std::abort();
  };
  // products of monomials, shared between outputs
  std::vector<std::pair<int, Ref>> products; // key 3 * mp + mq
  auto mono_ref = [&](int mp, int mq) -> Ref {
    if (mp == 0)
      return {in[q], mq == 2};
    if (mq == 0)
      return {in[p], mp == 2};
    const int key = 3 * mp + mq;
    for (auto& pr : products)
      if (pr.first == key)
        return pr.second;
    const Ref r = make(out, 0, {in[p], mp == 2}, {in[q], mq == 2});
    products.push_back({key, r});
    return r;
  };
  struct Shared {
    int key;
    u16 coef;
    Ref ref;
  };
  std::vector<Shared> shared;
  for (int o = 0; o < 4; ++o) {
    if (ex[o].select) {
      auto cofactor = [&](u16 c) -> Ref {
        return c == 0 ? Ref{-1, false} : c == 0xffff ? Ref{-2, false} : coef_ref(c);
      };
      const Ref low = select(out, in[q], cofactor(ex[o].coef[0][1]), cofactor(ex[o].coef[0][0]));
      const Ref high = select(out, in[q], cofactor(ex[o].coef[1][1]), cofactor(ex[o].coef[1][0]));
      name_output(out, o, select(out, in[p], high, low), k);
      continue;
    }
    std::vector<Ref> terms;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const u16 c = ex[o].coef[i][j];
        if (c == 0)
          continue;
        const int mp = ex[o].mono[i][j][0], mq = ex[o].mono[i][j][1];
        if (mp == 0 && mq == 0) {
          if (c == 0xffff)
            std::abort(); // a constant output: no S-box has one
          terms.push_back(coef_ref(c));
        } else if (c == 0xffff) {
          terms.push_back(mono_ref(mp, mq));
        } else {
          // the same product in another output is the same gate
          const int key = 3 * mp + mq;
          auto hit = std::find_if(shared.begin(), shared.end(),
                                  [&](const Shared& sh) { return sh.key == key && sh.coef == c; });
          if (hit == shared.end()) {
            shared.push_back({key, c, make(out, 0, mono_ref(mp, mq), coef_ref(c))});
            hit = shared.end() - 1;
          }
          const Ref t = hit->ref;
          terms.push_back(t);
        }
      }
    Ref acc = terms[0];
    for (std::size_t t = 1; t < terms.size(); ++t)
      acc = make(out, 4, acc, terms[t]);
    name_output(out, o, acc, k);
  }
  // drop gates no output needs
  std::vector<std::string> kept;
  {
    std::vector<char> live(out.names.size(), 0);
    auto index_of = [&](const std::string& n) {
      for (std::size_t i = 0; i < out.names.size(); ++i)
        if (out.names[i] == n)
          return static_cast<int>(i);
      return -1;
    };
    std::vector<std::vector<std::string>> parts;
    for (auto& l : out.lines) {
      std::vector<std::string> w;
      std::size_t s = 0, e;
      while ((e = l.find(' ', s)) != std::string::npos)
        w.push_back(l.substr(s, e - s)), s = e + 1;
      w.push_back(l.substr(s));
      parts.push_back(w);
    }
    for (int i = static_cast<int>(parts.size()) - 1; i >= 0; --i) {
      const int me = index_of(parts[i][1]);
      if (parts[i][1][0] == 'y')
        live[me] = 1;
      if (!live[me])
        continue;
      for (std::size_t a = 2; a < parts[i].size(); ++a)
        live[index_of(parts[i][a])] = 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (live[index_of(parts[i][1])])
        kept.push_back(out.lines[i]);
  }
  return {static_cast<int>(kept.size()), kept};
}

// Independent check of the written lines on all 64 inputs.
bool check(int k, const std::vector<std::string>& lines) {
  for (int v = 0; v < 64; ++v) {
    std::vector<std::pair<std::string, int>> val;
    for (int i = 0; i < 6; ++i)
      val.push_back({"a" + std::to_string(i), (v >> (5 - i)) & 1});
    auto get = [&](const std::string& n) {
      for (auto& kv : val)
        if (kv.first == n)
          return kv.second;
      std::abort();
    };
    for (auto& l : lines) {
      char kind[8], y[16], a[16], b[16] = "", c[16] = "";
      const int got = std::sscanf(l.c_str(), "%7s %15s %15s %15s %15s", kind, y, a, b, c);
      const int x = get(a), z = got >= 4 ? get(b) : 0;
      const std::string kd = kind;
      if (kd == "MUX") {
        val.push_back({y, x ? z : get(c)});
        continue;
      }
      const int r = kd == "AND"    ? x & z
                    : kd == "OR"   ? x | z
                    : kd == "XOR"  ? x ^ z
                    : kd == "ANDN" ? (1 - x) & z
                                   : 1 - x;
      val.push_back({y, r});
    }
    int s = 0;
    for (int o = 0; o < 4; ++o)
      s |= get("y" + std::to_string(o)) << (3 - o);
    const int row = ((v >> 4) & 2) | (v & 1);
    if (s != des_alg::s_boxes[k][row][(v >> 1) & 15])
      return false;
  }
  return true;
}

} // namespace

const char* const usage =
    "usage: sbox_search [RESTARTS [SEED [SBOX [plain|select]]]]\n"
    "  Searches two-input-gate circuits for the DES S-boxes and prints the best per S-box.\n"
    "  RESTARTS greedy restarts per configuration (default 20), SEED the random seed (default\n"
    "  1), SBOX 0-7 for one S-box (default all), select to allow bit selects (default plain).\n";

// A whole number from `low` to `high`, or false.
bool whole_number(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= low && out <= high;
}

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("%s", usage);
    return 0;
  }
  long restarts_arg = 20, seed_arg = 1, only_arg = -1;
  if (argc > 5 || (argc > 1 && !whole_number(argv[1], 1, 1000000, restarts_arg)) ||
      (argc > 2 && !whole_number(argv[2], 0, 1000000000, seed_arg)) ||
      (argc > 3 && !whole_number(argv[3], 0, 7, only_arg)) ||
      (argc > 4 && std::string(argv[4]) != "plain" && std::string(argv[4]) != "select")) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const int restarts = static_cast<int>(restarts_arg);
  const auto seed = static_cast<unsigned long>(seed_arg);
  const int only = static_cast<int>(only_arg);
  const bool select_mode = argc > 4 && std::string(argv[4]) == "select";
  const auto cost = formula_cost();
  int total = 0;
  for (int k = 0; k < 8; ++k) {
    if (only >= 0 && k != only)
      continue;
    std::mt19937_64 rng(seed * 1000 + k);
    Result best;
    for (int p = 0; p < 6; ++p)
      for (int q = p + 1; q < 6; ++q) {
        int rest[4], n = 0;
        for (int i = 0; i < 6; ++i)
          if (i != p && i != q)
            rest[n++] = i;
        std::array<std::array<std::array<u16, 2>, 2>, 4> cof;
        for (int o = 0; o < 4; ++o)
          cof[o] = cofactors(output_table(k, o), p, q, rest);
        // per output, the expansion whose coefficients cost least on their own
        for (int round = 0; round < restarts; ++round) {
          Expansion ex[4];
          std::vector<u16> targets;
          for (int o = 0; o < 4; ++o) {
            int best_cost = 1 << 30;
            std::vector<Expansion> ties;
            // an expansion at estimated cost c, jittered after the first round
            auto consider = [&](const Expansion& e, int c) {
              if (round > 0)
                c += static_cast<int>(rng() % 4);
              if (c < best_cost)
                best_cost = c, ties.clear();
              if (c == best_cost)
                ties.push_back(e);
            };
            for (int hp = 0; hp < 3; ++hp)
              for (int hq = 0; hq < 3; ++hq) {
                const Expansion e = expand(cof[o], hp, hq);
                int c = 0;
                for (int i = 0; i < 2; ++i)
                  for (int j = 0; j < 2; ++j) {
                    const u16 f = e.coef[i][j];
                    if (f == 0)
                      continue;
                    c += (f == 0xffff ? 0 : cost[f] + 1) + 1;
                  }
                consider(e, c);
              }
            if (select_mode) { // bit selects on both inputs: three gates, the cofactors
              Expansion e{};
              e.select = true;
              int c = 3;
              for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                  e.coef[i][j] = cof[o][i][j];
                  const u16 f = cof[o][i][j];
                  c += f == 0 || f == 0xffff ? 0 : cost[f];
                }
              consider(e, c);
            }
            ex[o] = ties[rng() % ties.size()];
            for (auto& row : ex[o].coef)
              for (u16 f : row)
                if (f != 0 && f != 0xffff)
                  targets.push_back(canon(f));
          }
          const Network net = build(targets, cost, rng);
          Result r = write_out(k, p, q, rest, ex, net);
          if (r.gates < best.gates && check(k, r.lines))
            best = r;
        }
      }
    std::printf("sbox %d %d\n", k + 1, best.gates);
    for (auto& l : best.lines)
      std::printf("%s\n", l.c_str());
    std::fprintf(stderr, "S%d: %d gates\n", k + 1, best.gates);
    total += best.gates;
  }
  std::fprintf(stderr, "total: %d\n", total);
}
