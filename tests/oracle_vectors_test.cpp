// libcrypto's answers, recorded in a file, for builds that cannot call libcrypto themselves.
#include <gtest/gtest.h>

#include <vector>

#include "des_alg.h"
#include "support/hex.hpp"
#include "support/vectors.hpp"

namespace {

// Each vector is checked in both directions on one buffer, so decryption starts from the bytes
// encryption just produced.
TEST(OracleVectors, EncryptAndDecryptMultiBlockBuffers) {
  const auto vectors = des_test::read_vectors("libcrypto-ecb-vectors.txt");
  // A file that yields few or no vectors fails here; the loop below would pass on an empty list.
  ASSERT_GE(vectors.size(), 1000U);
  for (const auto& v : vectors) {
    std::vector<unsigned char> key = v.key;
    std::vector<unsigned char> buf = v.plain;
    const int blocks = static_cast<int>(buf.size() / 8);
    des_enc(key.data(), buf.data(), blocks);
    ASSERT_EQ(buf, v.cipher) << "key " << des_test::to_hex(key.data(), 8);
    des_dec(key.data(), buf.data(), blocks);
    ASSERT_EQ(buf, v.plain) << "key " << des_test::to_hex(key.data(), 8);
  }
}

} // namespace
