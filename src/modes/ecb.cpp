// Electronic codebook over a caller's buffer: every 8-byte block on its own, in place.
//
// Each operation derives the schedule it needs straight into private storage and publishes the
// decryption schedule of its key to the key register (the register's documented state after
// des_key, des_enc and des_dec). No other thread's write can slip in between deriving a schedule
// and using it, and the block loop never touches the register.
//
// Blocks run in groups of up to four so that their table loads overlap; the blocks left over
// after the groups of four run as one smaller group.
#include <cstddef>
#include <cstring>

#include "cipher/block_transform.hpp"
#include "cipher/key_derivation.hpp"
#include "cipher/key_register.hpp"
#include "cipher/key_schedule.hpp"
#include "cipher/stack_scrub.hpp"
#include "cipher/wipe.hpp"
#include "des_alg.h"

namespace {

using des_alg::Halves;

constexpr std::size_t lanes = 4;

template <std::size_t N> void transform_group(const unsigned long* schedule, unsigned char* p) {
  Halves group[N];
  for (std::size_t n = 0; n < N; ++n) {
    group[n] = des_alg::load_block(p + 8 * n);
  }
  des_alg::des_transform(group, schedule);
  for (std::size_t n = 0; n < N; ++n) {
    des_alg::store_block(group[n], p + 8 * n);
  }
}

// `count` blocks from `p`: groups of four, then one group of the rest.
void transform_blocks(const unsigned long* schedule, unsigned char* p, std::size_t count) {
  for (; count >= lanes; count -= lanes, p += 8 * lanes) {
    transform_group<lanes>(schedule, p);
  }
  switch (count) {
  case 3:
    transform_group<3>(schedule, p);
    break;
  case 2:
    transform_group<2>(schedule, p);
    break;
  case 1:
    transform_group<1>(schedule, p);
    break;
  default:
    break;
  }
}

// A size type for the block count, so 8 x blocks cannot overflow; blocks <= 0 is none.
std::size_t block_count(int blocks) { return blocks > 0 ? static_cast<std::size_t>(blocks) : 0; }

// Derives the one schedule the operation needs, runs the blocks, then leaves the register with
// the decryption schedule: as derived when decrypting, round order reversed when encrypting.
DES_ALG_NOINLINE void run_ecb(const unsigned char* key, unsigned char* data, int blocks,
                              short direction) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, direction, schedule);
  transform_blocks(schedule, data, block_count(blocks));
  if (direction != SCHEDULE_DECRYPT) {
    des_alg::reverse_round_order(schedule);
  }
  des_alg::publish_schedule(schedule);
  des_alg::wipe(schedule);
}

// Both schedules are derived and published from private storage, then copied out, so the
// caller's record is never read while the register is being written.
DES_ALG_NOINLINE void fill_ctx(des_ctx* ctx, const unsigned char* key) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, SCHEDULE_ENCRYPT, schedule);
  std::memcpy(ctx->enc_schedule, schedule, sizeof schedule);
  des_alg::reverse_round_order(schedule);
  des_alg::publish_schedule(schedule);
  std::memcpy(ctx->dec_schedule, schedule, sizeof schedule);
  des_alg::wipe(schedule);
}

} // namespace

void des_key(des_ctx* ctx, unsigned char* key) {
  fill_ctx(ctx, key);
  des_alg::scrub_stack();
}

void des_enc(unsigned char* key, unsigned char* data, int blocks) {
  run_ecb(key, data, blocks, SCHEDULE_ENCRYPT);
  des_alg::scrub_stack();
}

void des_dec(unsigned char* key, unsigned char* data, int blocks) {
  run_ecb(key, data, blocks, SCHEDULE_DECRYPT);
  des_alg::scrub_stack();
}
