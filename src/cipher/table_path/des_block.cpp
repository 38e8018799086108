// des: one block through the process-wide key register.
#include "cipher/common/clear_registers.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/wipe.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/block_transform.hpp"
#include "des_alg.h"

void des(unsigned char* in, unsigned char* out) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::snapshot_schedule(schedule);
  des_alg::Halves block[1] = {des_alg::load_block(in)}; // all of `in` is read before `out`
  des_alg::des_transform(block, schedule);
  des_alg::store_block(block[0], out);
  des_alg::wipe(schedule);
  des_alg::clear_vector_registers();  // the schedule's copy
  des_alg::clear_general_registers(); // round keys and halves
}
