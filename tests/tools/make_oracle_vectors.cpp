// Writes tests/data/libcrypto-ecb-vectors.txt: random keys and multi-block plaintexts with their
// ciphertexts from libcrypto. Lets builds without libcrypto (arm64 under emulation) still test
// against an independent oracle.
#include <cstdio>
#include <random>
#include <vector>

#include "support/hex.hpp"
#include "support/openssl_des.hpp"

int main() {
  std::mt19937_64 rng(46);
  std::printf(
      "# DES-ECB vectors from libcrypto: KEY PLAINTEXT CIPHERTEXT (1 to 12 blocks), hex.\n");
  for (int i = 0; i < 1000; ++i) {
    unsigned char key[8];
    for (auto& b : key) {
      b = static_cast<unsigned char>(rng());
    }
    std::vector<unsigned char> plain(8 * (rng() % 12 + 1));
    for (auto& b : plain) {
      b = static_cast<unsigned char>(rng());
    }
    std::vector<unsigned char> cipher = plain;
    des_test::openssl_ecb(key, cipher.data(), cipher.size() / 8, true);
    std::printf("%s %s %s\n", des_test::to_hex(key, 8).c_str(),
                des_test::to_hex(plain.data(), plain.size()).c_str(),
                des_test::to_hex(cipher.data(), cipher.size()).c_str());
  }
}
