// libFuzzer target: arbitrary key bytes, block counts and data through des_enc and des_dec,
// checked against libcrypto and for round trips; and arbitrary register contents through
// usekey/des, where only the 6-bit fields may matter.
//
// Input: byte 0 picks what to do, bytes 1-8 are the key, bytes 9-12 a block count (any int,
// negatives included; counts past the data are cut to what the data holds, since the library
// trusts its caller there), the rest is data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "des_alg.h"
#include "support/openssl_des.hpp"

namespace {

// libFuzzer saves the input that got here; keep it in tests/fuzz/regressions.
[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "des_fuzz: %s\n", what);
  std::abort();
}

void check_ecb(unsigned char* key, const std::vector<unsigned char>& input, std::int32_t blocks) {
  std::vector<unsigned char> data = input;
  des_enc(key, data.data(), blocks);
  const std::size_t counted = blocks > 0 ? 8 * static_cast<std::size_t>(blocks) : 0;
  std::vector<unsigned char> oracle = input;
  des_test::openssl_ecb(key, oracle.data(), counted / 8, true);
  if (data != oracle) {
    finding("des_enc differs from libcrypto, or touched bytes past the counted blocks");
  }
  des_dec(key, data.data(), blocks);
  if (data != input) {
    finding("des_dec did not undo des_enc");
  }
}

void check_register(const std::uint8_t* bytes, std::size_t size) {
  unsigned long words[32] = {};
  std::memcpy(words, bytes, size < sizeof words ? size : sizeof words);
  unsigned long fields_only[32];
  for (int i = 0; i < 32; ++i) {
    fields_only[i] = words[i] & 0x3f3f3f3fUL;
  }
  unsigned char block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  unsigned char a[8], b[8];
  usekey(words);
  unsigned long back[32];
  cpkey(back);
  if (std::memcmp(back, words, sizeof words) != 0) {
    finding("cpkey did not return what usekey stored");
  }
  des(block, a);
  usekey(fields_only);
  des(block, b);
  if (std::memcmp(a, b, 8) != 0) {
    finding("bits outside the 6-bit fields changed a result");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 13) {
    return 0;
  }
  if ((bytes[0] & 0x0f) == 0x0f) {
    check_register(bytes + 1, size - 1);
    return 0;
  }
  unsigned char key[8];
  std::memcpy(key, bytes + 1, 8);
  std::int32_t blocks;
  std::memcpy(&blocks, bytes + 9, 4);
  std::vector<unsigned char> data(bytes + 13, bytes + size);
  const auto whole = static_cast<std::int32_t>(data.size() / 8);
  if (blocks > whole) {
    blocks = (bytes[0] & 0x10) != 0 ? whole : blocks % (whole + 1);
  }
  check_ecb(key, data, blocks);
  return 0;
}
