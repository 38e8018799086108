// The bitsliced transform with 256-bit lanes, compiled for AVX2; run only where the CPU has it.
#include "cipher/bitslice/policy_avx.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes256;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::Avx2Policy>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_avx2 = {
    "avx2", 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_avx2, CircuitForm::gates, cpu_avx2};

} // namespace des_alg
