// Long runs touch no address and take no branch that depends on the key or the data: run under
// valgrind memcheck with both marked undefined, any such use is reported (and fails the test
// through --error-exitcode). The run lengths are whole batches of every variant, so all of it
// goes through the bitsliced transform. Valgrind hides from the program the CPU features it
// cannot run (AVX-512), so this covers the variants it can; they share one source.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <vector>

#include "des_alg.h"

int main() {
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::vector<unsigned char> data(8 * 4096, 0x5a);
  VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
  VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());
  des_enc(key, data.data(), 4096);
  des_dec(key, data.data(), 4096);
  // Only now may the result be looked at: the round trip is defined again.
  VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
  std::printf("4096-block des_enc and des_dec with key and data undefined: done\n");
  return 0;
}
