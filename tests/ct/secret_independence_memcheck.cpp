// Key setup and long runs touch no address and take no branch that depends on the key or the
// data: run under valgrind memcheck with both marked undefined, any such use is reported (and
// fails the test through --error-exitcode), but for the register's comparisons of key words
// (register_word_equality.supp). Key setup: deskey both ways, cpkey deriving the register's
// schedule from its key, and des_key (on valgrind's CPU, which has AVX2, the gathered
// derivation). Long runs: lengths around the
// engine's thresholds and around batch boundaries, where a rest is padded. Valgrind hides from the
// program the CPU features it cannot run (AVX-512), so this covers the variants it can; they share
// one source, and the msan job covers the rest.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <vector>

#include "des_alg.h"

int main() {
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
    VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
    deskey(key, direction);
    unsigned long schedule[32];
    cpkey(schedule);
    VALGRIND_MAKE_MEM_DEFINED(schedule, sizeof schedule);
  }
  des_ctx ctx;
  VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
  des_key(&ctx, key);
  std::printf("deskey, cpkey and des_key with the key undefined: done\n");
  for (const int blocks : {80, 81, 127, 128, 129, 200, 255, 256, 257, 511, 512, 513, 4096, 4097}) {
    std::vector<unsigned char> data(8 * static_cast<std::size_t>(blocks), 0x5a);
    VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
    VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());
    des_enc(key, data.data(), blocks);
    VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
    des_dec(key, data.data(), blocks);
    // Only now may the result be looked at: the round trip is defined again.
    VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
    VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
    std::printf("%d-block des_enc and des_dec with key and data undefined: done\n", blocks);
  }
  return 0;
}
