// Secret independence of long runs on every bitsliced variant this CPU runs (the AVX-512 ones,
// which valgrind cannot run, included), proven with MemorySanitizer as constant-time libraries
// prove theirs: key and data are poisoned, so any branch or memory address computed from them
// is reported and ends the run. A plain driver: nothing but the library and the C library runs.
#include <sanitizer/msan_interface.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/variants.hpp"
#include "des_alg.h"

namespace {

unsigned char data[8 * 4223];

void poison(unsigned char* key, std::size_t bytes) {
  __msan_poison(key, 8);
  __msan_poison(data, bytes);
}

} // namespace

int main() {
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  // Around the thresholds and batch boundaries: whole batches, and padded rests.
  for (const int blocks : {80, 127, 128, 129, 200, 256, 257, 511, 513, 4096, 4097}) {
    poison(key, 8 * static_cast<std::size_t>(blocks));
    des_enc(key, data, blocks);
    poison(key, 8 * static_cast<std::size_t>(blocks));
    des_dec(key, data, blocks);
  }
  int variants = 0;
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v != nullptr; ++v) {
    if (!des_alg::runs_on_this_cpu(**v)) {
      continue;
    }
    ++variants;
    for (const bool decrypt : {false, true}) {
      poison(key, 8 * 2 * (*v)->blocks_per_batch);
      des_alg::RoundKeyMasks masks;
      des_alg::make_round_key_masks(des_alg::backend(), key, decrypt, (*v)->form, masks);
      (*v)->run(masks, data, 2);
    }
    std::printf("%s: no branch or address on key or data\n", (*v)->name);
  }
  return variants > 0 ? 0 : 1;
}
