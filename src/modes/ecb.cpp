// Electronic codebook over a caller's buffer: every 8-byte block on its own, in place.
//
// Each operation derives the decryption schedule of its key into private storage, runs its blocks
// with it (encryption reads its round keys in reverse) and publishes it to the key register (the
// register's documented state after des_key, des_enc and des_dec). No other thread's write can
// slip in between deriving a schedule and using it, and the blocks never touch the register.
//
// Short runs take the table path: groups of four blocks, so that their table loads overlap, then
// one smaller group of the rest. Long runs take the bitsliced transform (run_engine).
#include <cstddef>
#include <cstring>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/block_transform.hpp"
#include "des_alg.h"

namespace {

using des_alg::Halves;

constexpr std::size_t lanes = 4;

// One function per order and group size, the transform inlined: blocks go from the buffer to
// registers and back, never through memory in between.
template <bool reversed, std::size_t N>
DES_ALG_NOINLINE void transform_group(const unsigned long* schedule, unsigned char* p) {
  Halves group[N];
  for (std::size_t n = 0; n < N; ++n) {
    group[n] = des_alg::load_block(p + 8 * n);
  }
  des_alg::des_transform<reversed>(group, schedule);
  for (std::size_t n = 0; n < N; ++n) {
    des_alg::store_block(group[n], p + 8 * n);
  }
}

// `count` blocks from `p`: groups of four, then one group of the rest.
template <bool reversed>
void transform_blocks(const unsigned long* schedule, unsigned char* p, std::size_t count) {
  for (; count >= lanes; count -= lanes, p += 8 * lanes) {
    transform_group<reversed, lanes>(schedule, p);
  }
  switch (count) {
  case 3:
    transform_group<reversed, 3>(schedule, p);
    break;
  case 2:
    transform_group<reversed, 2>(schedule, p);
    break;
  case 1:
    transform_group<reversed, 1>(schedule, p);
    break;
  default:
    break;
  }
}

// A size type for the block count, so 8 x blocks cannot overflow; blocks <= 0 is none.
std::size_t block_count(int blocks) { return blocks > 0 ? static_cast<std::size_t>(blocks) : 0; }

// The bitsliced path: key-bit masks, whole batches on the widest variant, then on each narrower
// one, the last 128-block batch padded when the rest is long enough, and the register's schedule
// from key-bit masks. The engine's batches and the schedule are free of key- and data-dependent
// branches and addresses; a short rest takes the table path. Returns the stack depth to scrub.
DES_ALG_NOINLINE std::size_t run_engine(const unsigned char* key, unsigned char* data,
                                        std::size_t count, bool encrypt, unsigned long* schedule) {
  des_alg::RoundKeyMasks masks;
  des_alg::make_round_key_masks(key, !encrypt, masks);
  const des_alg::BitsliceVariant* const* variants = des_alg::runnable_bitslice_variants();
  const des_alg::BitsliceVariant* narrowest = variants[0];
  std::size_t depth = 0; // of the frames of the variants that ran
  for (const des_alg::BitsliceVariant* const* v = variants; *v != nullptr; ++v) {
    narrowest = *v;
    const std::size_t batches = count / (*v)->blocks_per_batch; // widest first
    if (batches > 0) {
      (*v)->run(masks, data, batches);
      depth = depth > (*v)->stack_bytes ? depth : (*v)->stack_bytes;
    }
    data += 8 * batches * (*v)->blocks_per_batch;
    count -= batches * (*v)->blocks_per_batch;
  }
  des_alg::constant_time_decryption_schedule(key, schedule);
  if (count >= des_alg::bitslice_engine_from()) { // a padded batch still beats the table path
    unsigned char padded[8 * 128] = {};
    static_assert(sizeof padded >= 8 * 64 * 2, "room for one 128-bit batch");
    std::memcpy(padded, data, 8 * count);
    narrowest->run(masks, padded, 1);
    depth = depth > narrowest->stack_bytes ? depth : narrowest->stack_bytes;
    std::memcpy(data, padded, 8 * count);
  } else if (encrypt) { // the decryption schedule encrypts when read in reverse
    transform_blocks<true>(schedule, data, count);
  } else {
    transform_blocks<false>(schedule, data, count);
  }
  // The round keys and the padded batch lie in this frame: the scrub after the call clears them
  // with the variants' frames.
  return depth + sizeof masks + 2048;
}

// Both operations derive the decryption schedule, which is what they leave in the register;
// encryption reads its round keys in reverse order. Their frames, schedule included, are cleared
// by the scrub that follows them.
// Returns how deep the stack it used must be scrubbed.
DES_ALG_NOINLINE std::size_t run_ecb(const unsigned char* caller_key, unsigned char* data,
                                     int blocks, bool encrypt) {
  const des_alg::RegisterVersion seen = des_alg::register_version();
  // The key is the caller's 8 bytes at the call, read once before any block is written: it may
  // lie in the data this call overwrites.
  unsigned char key[8];
  std::memcpy(key, caller_key, sizeof key);
  unsigned long schedule[des_alg::schedule_words];
  std::size_t depth = 0;
  // Runs from the length where one padded batch of the CPU's narrowest variant beats the table
  // path, key setup and scrub included, go through the bitsliced transform.
  if (block_count(blocks) >= des_alg::bitslice_engine_from()) {
    depth = run_engine(key, data, block_count(blocks), encrypt, schedule);
  } else {
    des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
    if (encrypt) {
      transform_blocks<true>(schedule, data, block_count(blocks));
    } else {
      transform_blocks<false>(schedule, data, block_count(blocks));
    }
  }
  des_alg::publish_schedule(schedule, seen);
  return depth;
}

void scrub_after(std::size_t depth) {
  if (depth == 0) {
    des_alg::scrub_stack();
  } else {
    des_alg::scrub_stack_deep(depth);
  }
}

// Both schedules are derived and published from private storage, then copied out, so the
// caller's record is never read while the register is being written.
DES_ALG_NOINLINE void fill_ctx(des_ctx* ctx, const unsigned char* caller_key) {
  const des_alg::RegisterVersion seen = des_alg::register_version();
  unsigned char key[8]; // read once: it may lie in the record this call fills
  std::memcpy(key, caller_key, sizeof key);
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
  des_alg::publish_schedule(schedule, seen);
  std::memcpy(ctx->dec_schedule, schedule, sizeof schedule);
  for (std::size_t r = 0; r < des_alg::schedule_rounds; ++r) {
    const std::size_t from = 2 * des_alg::pair_for_round(r, true);
    ctx->enc_schedule[2 * r] = schedule[from];
    ctx->enc_schedule[2 * r + 1] = schedule[from + 1];
  }
}

} // namespace

void des_key(des_ctx* ctx, unsigned char* key) {
  fill_ctx(ctx, key);
  des_alg::scrub_stack();
}

void des_enc(unsigned char* key, unsigned char* data, int blocks) {
  scrub_after(run_ecb(key, data, blocks, true));
}

void des_dec(unsigned char* key, unsigned char* data, int blocks) {
  scrub_after(run_ecb(key, data, blocks, false));
}
