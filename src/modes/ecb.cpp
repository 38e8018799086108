// Electronic codebook over a caller's buffer: every 8-byte block on its own, in place.
//
// Each operation first makes the key register name its key's decryption schedule (the
// register's documented state after des_key, des_enc and des_dec: one store, which lands while
// the operation works on), then runs its blocks on the path run_path picks: the table path and
// the byte planes with the decryption schedule derived into private storage (encryption reads
// its round keys in reverse; on arm64 packed from four blocks), the bitsliced engine from the
// key. The blocks never touch the register.
#include "modes/ecb.hpp"

#include <cstddef>
#include <cstring>

#include "cipher/bitslice/engine.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/backend.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/run_path.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

#if defined(__aarch64__) || defined(__x86_64__)
// How deep a run of `count` blocks through the byte planes must be scrubbed: their frames below
// this call's, and the usual scrub's depth for the rest.
constexpr std::size_t byte_slice_depth(ByteSlicePath path, std::size_t count) {
  return byte_slice_stack(path, count) + scrub_bytes;
}
static_assert(byte_slice_max_stack + scrub_bytes <= deep_scrub_bytes,
              "within the deep scrub's area");
#endif

// A size type for the block count, so 8 x blocks cannot overflow; blocks <= 0 is none.
std::size_t block_count(int blocks) { return blocks > 0 ? static_cast<std::size_t>(blocks) : 0; }

// The table path for `count` blocks; the decryption schedule encrypts when read in reverse.
// `packed`: the schedule is packed (key_schedule.hpp), as it is on arm64 from four blocks.
#if defined(__aarch64__)
constexpr bool packed_from_four = true;
#else
constexpr bool packed_from_four = false;
#endif
template <bool packed = packed_from_four>
__attribute__((always_inline)) inline void
table_path(const unsigned long* schedule, unsigned char* data, std::size_t count, bool encrypt) {
  if (encrypt) {
    transform_blocks<true, packed>(schedule, data, count);
  } else {
    transform_blocks<false, packed>(schedule, data, count);
  }
}

} // namespace

DES_ALG_NOINLINE std::size_t ecb_blocks(const unsigned char* caller_key, unsigned char* data,
                                        int blocks, bool encrypt) {
  // The key is the caller's 8 bytes at the call, read once before any block is written: it may
  // lie in the data this call overwrites.
  unsigned char key[8];
  std::memcpy(key, caller_key, sizeof key);
  unsigned long schedule[schedule_words];
  const std::size_t count = block_count(blocks);
  const Backend b = backend();
  std::size_t depth = 0;
  publish_key(key, SCHEDULE_DECRYPT);
  const RunPath path = run_path(b, count);
  if (path == RunPath::engine) { // free of key- and data-dependent branches and addresses
    return run_engine(b, key, !encrypt, data, count);
  }
#if defined(__aarch64__)
  // Runs of a group of four or more read the schedule packed (the groups of four, the byte
  // planes, the rest); shorter ones as it is, where their groups model faster on Cortex-A55.
  // NEON is arm64's baseline, so its gather is the record's derivation there.
  if (count < blocks_per_group) {
    derive_schedule_neon(key, SCHEDULE_DECRYPT, schedule);
    if (encrypt) { // one group of 1 to 3: no loop of groups of four built for it
      transform_rest<true, false>(schedule, data, count);
    } else {
      transform_rest<false, false>(schedule, data, count);
    }
    return depth;
  }
  derive_packed_schedule_neon(key, SCHEDULE_DECRYPT, schedule);
#else
  derivation_of(b.derivation)(key, SCHEDULE_DECRYPT, schedule);
#endif
  std::size_t done = 0;
#if defined(__aarch64__) || defined(__x86_64__)
  if (path == RunPath::byte_planes) {
    done = byte_slice_blocks(b.byte_slice, schedule, data, count, encrypt); // secret-independent
    depth = byte_slice_depth(b.byte_slice, count);
  }
#endif
  table_path(schedule, data + 8 * done, count - done, encrypt);
  return depth;
}

DES_ALG_NOINLINE void ecb_fill_ctx(des_ctx* ctx, const unsigned char* caller_key) {
  unsigned char key[8]; // read once: it may lie in the record this call fills
  std::memcpy(key, caller_key, sizeof key);
  publish_key(key, SCHEDULE_DECRYPT);
  unsigned long schedule[schedule_words];
  derive_schedule(key, SCHEDULE_DECRYPT, schedule);
  std::memcpy(ctx->dec_schedule, schedule, sizeof schedule);
  for (std::size_t r = 0; r < des_rounds; ++r) {
    const std::size_t from = 2 * pair_for_round(r, true);
    ctx->enc_schedule[2 * r] = schedule[from];
    ctx->enc_schedule[2 * r + 1] = schedule[from + 1];
  }
}

} // namespace des_alg
