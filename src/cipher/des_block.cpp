// des: one block through the process-wide key register.
#include "block_transform.hpp"
#include "des_alg.h"
#include "register/key_register.hpp"
#include "key_schedule.hpp"
#include "wipe.hpp"

void des(unsigned char* in, unsigned char* out) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::snapshot_schedule(schedule);
  des_alg::Halves block[1] = {des_alg::load_block(in)}; // all of `in` is read before `out`
  des_alg::des_transform(block, schedule);
  des_alg::store_block(block[0], out);
  des_alg::wipe(schedule);
}
