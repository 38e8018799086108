// The standard's known answers: variable plaintext, variable key and classic vectors, through
// every entry point, in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "des_alg.h"
#include "support/hex.hpp"
#include "support/vectors.hpp"

namespace {

using des_test::to_hex;

TEST(KnownAnswers, EveryEntryPointBothDirections) {
  const auto vectors = des_test::read_vectors("des-known-answers.txt");
  // The exact count stops a short or empty vector file from passing through a loop that checks too
  // little.
  ASSERT_EQ(vectors.size(), 124U);
  for (const auto& v : vectors) {
    unsigned char key[8], plain[8], cipher[8], buf[8];
    std::memcpy(key, v.key.data(), 8);
    std::memcpy(plain, v.plain.data(), 8);
    std::memcpy(cipher, v.cipher.data(), 8);
    SCOPED_TRACE(to_hex(key, 8) + " " + to_hex(plain, 8));

    std::memcpy(buf, plain, 8);
    des_enc(key, buf, 1);
    EXPECT_EQ(to_hex(buf, 8), to_hex(cipher, 8)) << "des_enc";
    // This decrypts what des_enc just left in buf, so it tests the round trip in place.
    des_dec(key, buf, 1);
    EXPECT_EQ(to_hex(buf, 8), to_hex(plain, 8)) << "des_dec";

    deskey(key, SCHEDULE_ENCRYPT);
    des(plain, buf);
    EXPECT_EQ(to_hex(buf, 8), to_hex(cipher, 8)) << "des, encryption schedule";
    // des has no direction argument; the schedule in the register decides it, so it must be
    // replaced before decrypting.
    deskey(key, SCHEDULE_DECRYPT);
    // The input is the file's ciphertext, not the previous output, so this direction is checked on
    // its own.
    des(cipher, buf);
    EXPECT_EQ(to_hex(buf, 8), to_hex(plain, 8)) << "des, decryption schedule";
  }
}

} // namespace
