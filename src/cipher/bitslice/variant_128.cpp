// The bitsliced transform with 128-bit lanes: SSE2 on x86-64, NEON on arm64 (baseline on both).
// NEON runs the two-input circuits too: BSL overwrites an operand, and with the bit-select
// circuits the copies that costs, and the longer chains on in-order cores, outweighed the gates
// they save.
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

#if defined(__aarch64__)
constexpr const char* name = "neon";
#else
constexpr const char* name = "sse2";
#endif

} // namespace

const BitsliceVariant bitslice_128 = {
    name, 64 * sizeof(Lanes) / 8, run, bitslice_tuning::stack_128, CircuitForm::gates, 0};

} // namespace des_alg
