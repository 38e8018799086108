// The bitsliced transform with 128-bit lanes compiled for SSE3, whose MOVDDUP loads and
// broadcasts a round-key mask in one instruction (SSE2 takes two); run only where the CPU has
// it, which every x86-64 CPU with AVX2 does.
#include "cipher/bitslice/transform.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/lanes.hpp"

namespace des_alg {
namespace {

using Lanes = Lanes128;

void run(const RoundKeyMasks& keys, unsigned char* data, std::size_t batches) {
  bitslice::run_batches<Lanes>(keys, data, batches);
}

} // namespace

const BitsliceVariant bitslice_sse3 = {"sse3", 64 * sizeof(Lanes) / 8, run,
                                       bitslice_tuning::stack_128, CircuitForm::gates};

} // namespace des_alg
