// des: one block through the process-wide key register.
#include "cipher/common/clear_registers.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/common/wipe.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/block_transform.hpp"
#include "des_alg.h"

namespace {

// Returns whether the schedule was derived here, which leaves key material below its frame.
DES_ALG_NOINLINE bool run_block(unsigned char* in, unsigned char* out) {
  unsigned long schedule[des_alg::schedule_words];
  const bool derived = des_alg::read_schedule(schedule);
  des_alg::Halves block[1] = {des_alg::load_block(in)}; // all of `in` is read before `out`
  des_alg::des_transform(block, schedule);
  des_alg::store_block(block[0], out);
  des_alg::wipe(schedule);
  return derived;
}

} // namespace

// A schedule derived here leaves key material in the stack and in any register: the scrub
// clears both. Otherwise only baseline code ran.
void des(unsigned char* in, unsigned char* out) {
  if (run_block(in, out)) {
    des_alg::scrub_stack_deep(des_alg::register_scrub_bytes);
    return;
  }
  des_alg::clear_baseline_vector_registers(); // the schedule's copy
  des_alg::clear_general_registers();         // round keys and halves
}
