// Every bitsliced variant the CPU supports, one by one through the internal interface (not only
// the ones this CPU's dispatch chain runs): its frames stay within the stack the engine budgets
// for it, and the deep scrub the engine asks for leaves no key bit in the dead stack.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "support/sanitizers.hpp"
#include "support/stack_probe.hpp"

namespace {

const des_alg::BitsliceVariant* variant = nullptr;
unsigned char batch[8 * des_alg::bitslice_tuning::max_blocks_per_batch];

// What the engine budgets for one run of the variant: its frames below a frame holding the
// masks (the padded batch is checked through des_enc by the residue test).
std::size_t budget() {
  return variant->stack_bytes + sizeof(des_alg::RoundKeyMasks) +
         des_alg::bitslice_tuning::engine_frame_slack;
}

// One batch as the engine runs it: masks in this frame, then the variant below it.
DES_ALG_NOINLINE void run_variant(unsigned char* key) {
  des_alg::RoundKeyMasks masks;
  des_alg::make_round_key_masks(des_alg::backend(), key, false, variant->form, masks);
  std::memset(batch, 0, sizeof batch);
  variant->run(masks, batch, 1);
  __asm__ __volatile__("" : : "m"(masks) : "memory");
}

void run_and_scrub(unsigned char* key) {
  run_variant(key);
  des_alg::scrub_stack_deep(budget());
}

TEST(VariantStack, EachVariantStaysWithinItsBudgetAndIsScrubbed) {
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer builds lay out and use the stack differently";
#endif
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v != nullptr; ++v) {
    if (!des_alg::runs_on_this_cpu(**v)) {
      continue;
    }
    variant = *v;
    const std::size_t reached = des_test::stack_reached(run_variant);
    EXPECT_LE(reached, budget()) << variant->name << ": frames deeper than budgeted";
    EXPECT_GT(reached, variant->stack_bytes / 4) << variant->name << ": the probe saw the run";
    const des_test::Residue r = des_test::residue_of(run_and_scrub, 20);
    EXPECT_EQ(r.bits_located, 0) << variant->name << ": key bits located in the dead stack";
    EXPECT_EQ(r.keys_showing, 0) << variant->name << ": random keys visible in the dead stack";
  }
}

} // namespace
