// Electronic codebook over a caller's buffer: every 8-byte block on its own, in place.
//
// Each operation derives the schedule it needs straight into private storage and publishes the
// decryption schedule of its key to the key register (the register's documented state after
// des_key, des_enc and des_dec). No other thread's write can slip in between deriving a schedule
// and using it, and the block loop never touches the register. The register is written after the
// blocks: its locked update would otherwise stop the processor from overlapping the tail of the
// derivation with the first block.
#include <cstddef>

#include "cipher/block_transform.hpp"
#include "cipher/key_derivation.hpp"
#include "cipher/key_register.hpp"
#include "cipher/key_schedule.hpp"
#include "cipher/wipe.hpp"
#include "des_alg.h"

namespace {

// Blocks run four at a time so that their table loads overlap; the tail runs one by one.
constexpr std::size_t lanes = 4;

void ecb(const unsigned long* schedule, unsigned char* data, int blocks) {
  const std::size_t count = blocks > 0 ? static_cast<std::size_t>(blocks) : 0;
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    unsigned char* p = data + 8 * i;
    des_alg::Halves group[lanes];
    for (std::size_t n = 0; n < lanes; ++n) {
      group[n] = des_alg::load_block(p + 8 * n);
    }
    des_alg::des_transform(group, schedule);
    for (std::size_t n = 0; n < lanes; ++n) {
      des_alg::store_block(group[n], p + 8 * n);
    }
  }
  for (; i < count; ++i) {
    des_alg::Halves one[1] = {des_alg::load_block(data + 8 * i)};
    des_alg::des_transform(one, schedule);
    des_alg::store_block(one[0], data + 8 * i);
  }
}

} // namespace

void des_key(des_ctx* ctx, unsigned char* key) {
  des_alg::derive_schedule(key, SCHEDULE_ENCRYPT, ctx->enc_schedule);
  des_alg::reverse_pairs(ctx->enc_schedule, ctx->dec_schedule);
  des_alg::publish_schedule(ctx->dec_schedule);
}

void des_enc(unsigned char* key, unsigned char* data, int blocks) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, SCHEDULE_ENCRYPT, schedule);
  ecb(schedule, data, blocks);
  des_alg::publish_schedule(schedule, des_alg::PairOrder::reversed);
  des_alg::wipe(schedule);
}

void des_dec(unsigned char* key, unsigned char* data, int blocks) {
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
  ecb(schedule, data, blocks);
  des_alg::publish_schedule(schedule);
  des_alg::wipe(schedule);
}
