// The SHA3 form's pairs of S-boxes as the instructions the generator wrote for them, with their
// registers (arm64 with the SHA3 extension; this file is built for it): every input of both
// S-boxes of each pair against the standard's tables.
#include <gtest/gtest.h>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstdint>

#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/tables/des_tables.hpp"

namespace {

using Lanes = std::uint64_t __attribute__((vector_size(16)));

// S-box k (0-based) on input v, its outputs complemented as the SHA3 form returns them.
unsigned sbox_value(unsigned k, unsigned v) {
  return des_alg::s_boxes[k][((v >> 4) & 2U) | (v & 1U)][(v >> 1) & 15U] ^
         des_alg::complemented_outputs_sha3[k];
}

// A pair's inputs loaded again, as the rounds load a plane for a copy of it.
struct Again {
  const Lanes (&a)[6];
  const Lanes (&b)[6];
  template <unsigned j> Lanes at() const { return j < 6 ? a[j % 6] : b[j % 6]; }
};

// Bit v of each 64-bit element of a_j is bit 5 - j of v (all 64 inputs of the first S-box);
// element e of b_j is all ones where bit 5 - j of w + e is set, so that 32 runs cover every
// input of the second against every input of the first.
template <unsigned n> void check_pair() {
  Lanes a[6];
  for (unsigned j = 0; j < 6; ++j) {
    std::uint64_t bits = 0;
    for (unsigned v = 0; v < 64; ++v) {
      bits |= std::uint64_t{(v >> (5 - j)) & 1U} << v;
    }
    a[j] = Lanes{bits, bits};
  }
  for (unsigned w = 0; w < 64; w += 2) {
    Lanes b[6];
    for (unsigned j = 0; j < 6; ++j) {
      b[j] = Lanes{0 - std::uint64_t{(w >> (5 - j)) & 1U},
                   0 - std::uint64_t{((w + 1) >> (5 - j)) & 1U}};
    }
    Lanes y[4], z[4];
    des_alg::circuits::sbox_pair<n, des_alg::CircuitForm::sha3, Lanes>(
        a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5], y[0], y[1], y[2],
        y[3], z[0], z[1], z[2], z[3], Again{a, b});
    for (unsigned e = 0; e < 2; ++e) {
      for (unsigned v = 0; v < 64; ++v) {
        unsigned first = 0, second = 0;
        for (unsigned o = 0; o < 4; ++o) {
          first |= unsigned((y[o][e] >> v) & 1U) << (3 - o);
          second |= unsigned((z[o][e] >> v) & 1U) << (3 - o);
        }
        ASSERT_EQ(first, sbox_value(n - 1, v)) << "S-box " << n << " input " << v;
        ASSERT_EQ(second, sbox_value(n, w + e)) << "S-box " << n + 1 << " input " << w + e;
      }
    }
  }
}

TEST(SboxCircuits, Sha3PairsOnEveryInputOfBothBoxes) {
  if ((getauxval(AT_HWCAP) & HWCAP_SHA3) == 0) {
    GTEST_SKIP() << "the CPU has no SHA3 extension";
  }
  check_pair<1>();
  check_pair<3>();
  check_pair<5>();
  check_pair<7>();
}

} // namespace
#endif
