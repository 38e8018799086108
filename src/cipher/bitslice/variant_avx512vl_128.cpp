// The bitsliced transform with 128-bit lanes and AVX-512VL's ternary logic, for runs (or rests)
// shorter than a 512-block batch on CPUs with AVX-512; run only where the CPU has AVX-512VL.
#include "cipher/bitslice/policy_avx512.hpp"
#include "cipher/bitslice/ternary_logic.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::Avx512Policy, bitslice::TernaryLogic<Lanes>>(keys, data,
                                                                                      batches);
}

} // namespace

const BitsliceVariant bitslice_avx512vl_128 = {
    "avx512vl-128",       64 * sizeof(Lanes) / 8,    run, bitslice_tuning::stack_avx512vl_128,
    CircuitForm::ternary, cpu_avx512f | cpu_avx512vl};

} // namespace des_alg
