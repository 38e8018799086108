// The bitsliced transform with 512-bit lanes, compiled for AVX-512F; run only where the CPU
// has it. Its S-boxes use the three-input circuits, one ternary-logic instruction per node.
#include "cipher/bitslice/policy_avx512.hpp"
#include "cipher/bitslice/ternary_logic.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes512;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::Avx512Policy, bitslice::TernaryLogic<Lanes>>(keys, data,
                                                                                      batches);
}

} // namespace

const BitsliceVariant bitslice_avx512 = {
    "avx512",   64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_avx512, CircuitForm::ternary,
    cpu_avx512f};

} // namespace des_alg
