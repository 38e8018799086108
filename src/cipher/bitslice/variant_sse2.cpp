// The bitsliced transform with 128-bit lanes on SSE2, x86-64's baseline: two-input circuits in
// two-operand instructions.
#include "cipher/bitslice/policy_sse2.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::Sse2Policy>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_128 = {
    "sse2", 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_128, CircuitForm::gates, 0};

} // namespace des_alg
