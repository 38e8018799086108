// Electronic codebook over a caller's buffer: every 8-byte block on its own, in place.
//
// Each operation first makes the key register name its key's decryption schedule (the
// register's documented state after des_key, des_enc and des_dec: one store, which lands while
// the operation works on), then derives that schedule into private storage and runs its blocks
// with it (encryption reads its round keys in reverse). The blocks never touch the register.
//
// Short runs take the table path: groups of four blocks, so that their table loads overlap, then
// one smaller group of the rest. Where the CPU has the byte planes' instructions (NEON; AVX-512
// VBMI and GFNI), runs from byte_slice_min_blocks take their blocks through byte planes first
// (byte_slice_blocks: on arm64 whole batches of 32, on x86-64 all). Long runs take the bitsliced
// transform (run_engine).
#include <cstddef>
#include <cstring>

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/tuning.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "des_alg.h"

namespace {

#if defined(__aarch64__) || defined(__x86_64__)
// How deep a run through the byte planes must be scrubbed: their frames below this call's, and
// the usual scrub's depth for the rest.
constexpr std::size_t byte_slice_depth = des_alg::byte_slice_stack + des_alg::scrub_bytes;
static_assert(byte_slice_depth <= des_alg::deep_scrub_bytes, "within the deep scrub's area");
#endif

// Whether a run takes the engine: from the chain's threshold on, except, where the CPU has byte
// planes, while they still beat it. Either way every run of the header's bound or more does.
#if defined(__x86_64__)
static_assert(des_alg::byte_slice_engine_blocks <= des_alg::bitslice_tuning::min_blocks_bound,
              "every run of the header's bound or more takes the engine");
#endif
bool takes_engine(std::size_t count) {
  if (count < des_alg::engine_min_blocks()) {
    return false;
  }
#if defined(__x86_64__)
  if (count < des_alg::byte_slice_engine_blocks && des_alg::byte_slice_supported()) {
    return false;
  }
#endif
  return true;
}

// A size type for the block count, so 8 x blocks cannot overflow; blocks <= 0 is none.
std::size_t block_count(int blocks) { return blocks > 0 ? static_cast<std::size_t>(blocks) : 0; }

// The table path for `count` blocks; the decryption schedule encrypts when read in reverse.
void table_path(const unsigned long* schedule, unsigned char* data, std::size_t count,
                bool encrypt) {
  if (encrypt) {
    des_alg::transform_blocks<true>(schedule, data, count);
  } else {
    des_alg::transform_blocks<false>(schedule, data, count);
  }
}

// Both operations derive the decryption schedule, which is what they leave in the register;
// encryption reads its round keys in reverse order. Their frames, schedule included, are cleared
// by the scrub that follows them.
// Returns how deep the stack it used must be scrubbed.
DES_ALG_NOINLINE std::size_t run_ecb(const unsigned char* caller_key, unsigned char* data,
                                     int blocks, bool encrypt) {
  // The key is the caller's 8 bytes at the call, read once before any block is written: it may
  // lie in the data this call overwrites.
  unsigned char key[8];
  std::memcpy(key, caller_key, sizeof key);
  unsigned long schedule[des_alg::schedule_words];
  const std::size_t count = block_count(blocks);
  std::size_t depth = 0;
  des_alg::publish_key(key, SCHEDULE_DECRYPT);
  // Runs from the length where one padded batch of the CPU's narrowest variant beats the table
  // path (and the byte planes, where the CPU has them), key setup and scrub included, go wholly
  // through the bitsliced engine: its batches and the register's schedule are free of key- and
  // data-dependent branches and addresses.
  if (takes_engine(count)) {
    des_alg::secret_independent_decryption_schedule(key, schedule); // the engine's too
    depth = des_alg::run_engine(key, schedule, !encrypt, data, count);
  } else {
    des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
    std::size_t done = 0;
#if defined(__aarch64__) || defined(__x86_64__)
    if (count >= des_alg::byte_slice_min_blocks && des_alg::byte_slice_supported()) {
      done = des_alg::byte_slice_blocks(schedule, data, count, encrypt); // secret-independent
      depth = byte_slice_depth;
    }
#endif
    table_path(schedule, data + 8 * done, count - done, encrypt);
  }
  return depth;
}

void scrub_after(std::size_t depth) {
  if (depth == 0) {
    des_alg::scrub_stack();
  } else {
    des_alg::scrub_stack_deep(depth);
  }
}

// Both schedules are derived in private storage, then copied out.
DES_ALG_NOINLINE void fill_ctx(des_ctx* ctx, const unsigned char* caller_key) {
  unsigned char key[8]; // read once: it may lie in the record this call fills
  std::memcpy(key, caller_key, sizeof key);
  des_alg::publish_key(key, SCHEDULE_DECRYPT);
  unsigned long schedule[des_alg::schedule_words];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
  std::memcpy(ctx->dec_schedule, schedule, sizeof schedule);
  for (std::size_t r = 0; r < des_alg::des_rounds; ++r) {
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
