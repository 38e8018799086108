// des's work: one block through the process-wide key register.
#include "cipher/table_path/des_block.hpp"

#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/wipe.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/block_transform.hpp"

namespace des_alg {

DES_ALG_NOINLINE bool block_through_register(unsigned char* in, unsigned char* out) {
  unsigned long schedule[schedule_words];
  const bool derived = read_schedule(schedule);
  Halves block[1] = {load_block(in)}; // all of `in` is read before `out`
  des_transform(block, schedule);
  store_block(block[0], out);
  wipe(schedule);
  return derived;
}

} // namespace des_alg
