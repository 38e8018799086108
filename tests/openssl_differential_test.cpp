// Differential runs against libcrypto on random keys and blocks, and the check that the oracle
// vector file (used where libcrypto is not available, e.g. on the arm64 build) is libcrypto's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "des_alg.h"
#include "support/hex.hpp"
#include "support/openssl_des.hpp"
#include "support/vectors.hpp"

namespace {

using des_test::openssl_ecb;
using des_test::to_hex;

TEST(OpenSslDifferential, SingleBlocksThroughDes) {
  std::mt19937_64 rng(20261218);
  for (int i = 0; i < 100000; ++i) {
    unsigned char key[8], block[8], ours[8], theirs[8];
    const std::uint64_t k = rng(), b = rng();
    std::memcpy(key, &k, 8);
    std::memcpy(block, &b, 8);
    const bool encrypt = (i & 1) == 0;

    deskey(key, encrypt ? SCHEDULE_ENCRYPT : SCHEDULE_DECRYPT);
    des(block, ours);
    std::memcpy(theirs, block, 8);
    openssl_ecb(key, theirs, 1, encrypt);
    ASSERT_EQ(to_hex(ours, 8), to_hex(theirs, 8))
        << (encrypt ? "encrypt" : "decrypt") << " key " << to_hex(key, 8);
  }
}

TEST(OpenSslDifferential, MultiBlockBuffersThroughEcb) {
  std::mt19937_64 rng(7);
  std::vector<unsigned char> ours, theirs;
  for (int i = 0; i < 20000; ++i) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, 8);
    const int blocks = static_cast<int>(rng() % 13) + 1; // covers the 4-block groups and tails
    ours.resize(8 * static_cast<std::size_t>(blocks));
    for (auto& byte : ours) {
      byte = static_cast<unsigned char>(rng());
    }
    theirs = ours;
    const bool encrypt = (i & 1) == 0;
    (encrypt ? des_enc : des_dec)(key, ours.data(), blocks);
    openssl_ecb(key, theirs.data(), static_cast<std::size_t>(blocks), encrypt);
    ASSERT_EQ(ours, theirs) << (encrypt ? "encrypt" : "decrypt") << " key " << to_hex(key, 8)
                            << " blocks " << blocks;
  }
}

// Every run length from 1 to 300 and some long ones, from unaligned addresses, in place: short
// runs take the table path (on arm64 from 32 blocks their whole batches the byte planes), long
// ones the bitsliced transform with its padded tail.
TEST(OpenSslDifferential, EveryRunLengthUnalignedInPlace) {
  std::mt19937_64 rng(8);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 300; ++n) {
    lengths.push_back(n);
  }
  for (const std::size_t n : {511U, 512U, 513U, 1000U, 1024U, 4096U, 4097U, 20000U}) {
    lengths.push_back(n);
  }
  std::vector<unsigned char> storage, theirs;
  for (const std::size_t blocks : lengths) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, 8);
    const std::size_t misalign = 1 + blocks % 7;
    storage.assign(8 * blocks + 16, 0);
    for (auto& byte : storage) {
      byte = static_cast<unsigned char>(rng());
    }
    unsigned char* data = storage.data() + misalign;
    const std::vector<unsigned char> before(storage);
    const bool encrypt = (blocks & 1) == 0;
    (encrypt ? des_enc : des_dec)(key, data, static_cast<int>(blocks));
    theirs.assign(before.begin() + static_cast<std::ptrdiff_t>(misalign),
                  before.begin() + static_cast<std::ptrdiff_t>(misalign + 8 * blocks));
    openssl_ecb(key, theirs.data(), blocks, encrypt);
    ASSERT_EQ(std::memcmp(data, theirs.data(), theirs.size()), 0)
        << (encrypt ? "encrypt" : "decrypt") << " " << blocks << " blocks, key " << to_hex(key, 8);
    ASSERT_EQ(std::memcmp(storage.data(), before.data(), misalign), 0) << "bytes before the run";
    ASSERT_EQ(std::memcmp(data + 8 * blocks, before.data() + misalign + 8 * blocks,
                          storage.size() - misalign - 8 * blocks),
              0)
        << "bytes after the run";
  }
}

TEST(OpenSslDifferential, OracleVectorFileIsLibcrypto) {
  const auto vectors = des_test::read_vectors("libcrypto-ecb-vectors.txt");
  ASSERT_GE(vectors.size(), 1000U);
  for (const auto& v : vectors) {
    std::vector<unsigned char> buf = v.plain;
    openssl_ecb(v.key.data(), buf.data(), buf.size() / 8, true);
    ASSERT_EQ(buf, v.cipher);
  }
}

} // namespace
