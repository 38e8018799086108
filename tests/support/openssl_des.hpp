// libcrypto's DES as a black-box oracle.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstddef>

namespace des_test {

// Encrypts or decrypts `blocks` consecutive 8-byte blocks in place, each independently, under one
// key schedule.
inline void openssl_ecb(const unsigned char* key, unsigned char* data, std::size_t blocks,
                        bool encrypt) {
  DES_cblock k;
  for (int i = 0; i < 8; ++i) {
    k[i] = key[i];
  }
  DES_key_schedule ks;
  // The unchecked call takes keys with wrong parity and weak keys too, instead of refusing them.
  DES_set_key_unchecked(&k, &ks);
  for (std::size_t i = 0; i < blocks; ++i) {
    auto* b = reinterpret_cast<DES_cblock*>(data + 8 * i);
    DES_ecb_encrypt(b, b, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  }
}

} // namespace des_test
