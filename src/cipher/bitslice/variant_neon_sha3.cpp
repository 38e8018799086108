// The bitsliced transform on NEON with the SHA3 extension (Armv8.2 and later, most current
// Android cores): its S-box circuits use EOR3 (three-way XOR) and BCAX (XOR with an AND-NOT)
// besides BSL, and an output folds into its plane with one EOR3; each pass of two rounds is
// the generated one (arm64_rounds.hpp). Built for arm64 only, run where the kernel reports the
// extension.
#include <arm_neon.h>

#include <cstring>

#include "cipher/bitslice/policy_neon.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

uint64x2_t neon(Lanes v) {
  uint64x2_t r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}
Lanes lanes(uint64x2_t v) {
  Lanes r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}

struct Sha3Ops {
  static constexpr CircuitForm form = CircuitForm::sha3;
  // one BSL (written as an expression, GCC splits it once the complement of s is shared)
  static Lanes select(Lanes s, Lanes b, Lanes c) {
    return lanes(vbslq_u64(neon(s), neon(b), neon(c)));
  }
  static Lanes xor3(Lanes a, Lanes b, Lanes c) {
    return lanes(veor3q_u64(neon(a), neon(b), neon(c)));
  }
  static Lanes bcax(Lanes a, Lanes b, Lanes c) {
    return lanes(vbcaxq_u64(neon(a), neon(b), neon(c)));
  }
};

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::NeonPolicy, Sha3Ops>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_neon_sha3 = {
    "neon-sha3", 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_128, CircuitForm::sha3,
    cpu_sha3};

} // namespace des_alg
