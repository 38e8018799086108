// The bitsliced transform with 128-bit lanes on NEON, arm64's baseline. NEON runs the two-input
// circuits: BSL overwrites an operand, and with the bit-select circuits the copies that costs,
// and the longer chains on in-order cores, outweighed the gates they save.
#include "cipher/bitslice/policy_neon.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::NeonPolicy>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_128 = {
    "neon", 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_128, CircuitForm::gates, 0};

} // namespace des_alg
