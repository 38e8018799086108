// The forms the S-box circuits come in, and how the transform names one circuit: the generator
// (tools/sbox_circuits/synthesize.py) writes each S-box in each form as a specialisation of
// circuits::Sbox in generated/sbox_circuits.hpp.
#pragma once

namespace des_alg {

// Two-input gates (AND, OR, XOR, AND-NOT: SSE2, AVX, AVX2, NEON); three-input functions (AVX-512's
// ternary logic); bit selects, three-way XORs and XORs with an AND-NOT (NEON with SHA3's BSL,
// EOR3 and BCAX).
enum class CircuitForm : unsigned char { gates, ternary, sha3 };

namespace {
namespace circuits {

// S-box N (1 to 8) in `Form`: a static run<L, Ops>(a0..a5, y0..y3), inputs a0 first (the row's
// high bit), outputs y0 the most significant. `Ops` supplies the form's operations beyond &, |,
// ^ and ~ (ternary<T>, or select, xor3 and bcax); the two-input gates need none.
template <unsigned N, CircuitForm Form> struct Sbox;

// S-boxes N and N + 1 (N odd) in `Form` as one sequence of gates, the two networks interleaved
// for in-order cores: a static run<L, Ops>(a0..a5, b0..b5, y0..y3, z0..z3), N's inputs and
// outputs first. Generated for the two-input form.
template <unsigned N, CircuitForm Form> struct SboxPair;

template <unsigned N, CircuitForm Form, typename L, typename Ops = void>
__attribute__((always_inline)) inline void sbox(L a0, L a1, L a2, L a3, L a4, L a5, L& y0, L& y1,
                                                L& y2, L& y3) {
  Sbox<N, Form>::template run<L, Ops>(a0, a1, a2, a3, a4, a5, y0, y1, y2, y3);
}

template <unsigned N, CircuitForm Form, typename L, typename Ops = void>
__attribute__((always_inline)) inline void sbox_pair(L a0, L a1, L a2, L a3, L a4, L a5, L b0, L b1,
                                                     L b2, L b3, L b4, L b5, L& y0, L& y1, L& y2,
                                                     L& y3, L& z0, L& z1, L& z2, L& z3) {
  SboxPair<N, Form>::template run<L, Ops>(a0, a1, a2, a3, a4, a5, b0, b1, b2, b3, b4, b5, y0, y1,
                                          y2, y3, z0, z1, z2, z3);
}

} // namespace circuits
} // namespace

} // namespace des_alg
