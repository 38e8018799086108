// Key setup and long runs take no branch and touch no address that depends on the key or the
// data. One driver, run under valgrind memcheck and under MemorySanitizer (checkmem.hpp): key and
// data are marked secret, so either tool reports any such use and fails the run. The register's
// comparisons of key words for equality are the one exception, as the header states: valgrind's
// run suppresses them (register_word_equality.supp), and the register's MemorySanitizer build
// stores without looking first (register_protocol.hpp).
//
// The cases: deskey both ways with cpkey deriving the register's schedule, des_key (the gathered
// derivation), des_enc and des_dec at lengths around the byte planes' and the engine's thresholds
// and batch boundaries (where a rest is padded or staged), every byte-plane path and every
// bitsliced variant the CPU runs, through the internal interface. Valgrind hides from the program
// the CPU features it cannot run (AVX-512), so under it the feature word, and so the variants, stop
// at AVX2; MemorySanitizer's build runs AVX-512's too (its ternary operation as an OR of minterms).
// A plain driver: nothing but the library and the C library runs, since MemorySanitizer sees only
// instrumented code.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/backend.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/run_path.hpp"
#include "ct/checkmem.hpp"
#include "des_alg.h"

namespace {

// The one list of run lengths: both sides of the byte planes' threshold (6) and each chain's
// (32, 34, 80), of 97 (the AVX2 byte planes' end) and of 128 (the header's bound, and the VBMI
// planes' end), and around batches of 128, 256 and 512. Those this CPU's record leaves to the
// table path (below its thresholds), which indexes tables with the key as the header says, are
// passed over.
constexpr int lengths[] = {5,  6,   8,   9,   31,  32,  33,  34,  35,  79,  80,  81,   96,
                           97, 127, 128, 129, 200, 255, 256, 257, 511, 512, 513, 4096, 4097};
constexpr int longest = 4097;

unsigned char data[8 * longest];
unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

} // namespace

int main() {
  std::printf("under %s\n", des_ct::tool());
#if !defined(DES_CT_MSAN)
  // cpkey's read compares the register's word with the cache's, which valgrind's suppressions
  // name and MemorySanitizer has no way to be told of; its build checks the rest.
  for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
    des_ct::secret(key, sizeof key);
    deskey(key, direction);
    unsigned long schedule[32];
    cpkey(schedule);
    des_ct::declassify(schedule, sizeof schedule);
  }
#endif
  des_ctx ctx;
  des_ct::secret(key, sizeof key);
  des_key(&ctx, key);
  des_ct::declassify(&ctx, sizeof ctx);
  std::printf("key setup with the key secret: done\n");
  for (const int blocks : lengths) {
    const auto bytes = 8 * static_cast<std::size_t>(blocks);
    if (des_alg::run_path(des_alg::backend(), bytes / 8) == des_alg::RunPath::table) {
      std::printf("%d blocks: the table path on this CPU, passed over\n", blocks);
      continue;
    }
    std::memset(data, 0x5a, bytes);
    des_ct::secret(key, sizeof key);
    des_ct::secret(data, bytes);
    des_enc(key, data, blocks);
    des_ct::secret(key, sizeof key);
    des_dec(key, data, blocks);
    // Only now may the result be looked at: the round trip is public again.
    des_ct::declassify(data, bytes);
    std::printf("%d-block des_enc and des_dec with key and data secret: done\n", blocks);
  }
#if defined(__aarch64__) || defined(__x86_64__)
  for (const auto& p : des_alg::byte_slice_paths) {
    if (p.path == des_alg::ByteSlicePath::none || !des_alg::runs(p, des_alg::cpu_features())) {
      continue;
    }
    for (const bool encrypt : {true, false}) {
      // A whole set and a short one (staged or masked on x86-64).
      const std::size_t count = 2 * des_alg::byte_slice_batch - 3;
      des_ct::secret(key, sizeof key);
      des_ct::secret(data, 8 * count);
      unsigned long schedule[32];
      des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
      des_alg::byte_slice_blocks(p.path, schedule, data, count, encrypt);
    }
    std::printf("byte planes %s: %zu blocks with key and data secret: done\n", p.name,
                2 * des_alg::byte_slice_batch - 3);
  }
#endif
  int variants = 0;
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v != nullptr; ++v) {
    if (!des_alg::runs_on_this_cpu(**v)) {
      continue;
    }
    ++variants;
    for (const bool decrypt : {false, true}) {
      des_ct::secret(key, sizeof key);
      des_ct::secret(data, 8 * 2 * (*v)->blocks_per_batch);
      des_alg::RoundKeyMasks masks;
      des_alg::make_round_key_masks(des_alg::backend(), key, decrypt, (*v)->form, masks);
      (*v)->run(masks, data, 2);
    }
    std::printf("%s: two batches with key and data secret: done\n", (*v)->name);
  }
  des_ct::declassify(key, sizeof key);
  return variants > 0 ? 0 : 1;
}
