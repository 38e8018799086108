// The bitsliced transform with 128-bit lanes compiled for AVX: the same circuits in VEX's
// three-operand form, which needs none of the register copies of SSE2's two-operand one, and
// a round-key mask loaded and broadcast with one VMOVDDUP. Run only where the CPU has AVX; it
// ends the chains of CPUs with AVX2 (their runs' rests and 128-block calls) and is the chain
// of those with AVX alone.
#include "cipher/bitslice/policy_avx.hpp"
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes, bitslice::AvxPolicy>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_avx_128 = {
    "avx-128", 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_128, CircuitForm::gates,
    cpu_avx};

} // namespace des_alg
