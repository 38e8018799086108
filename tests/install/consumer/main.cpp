// Encrypts the classic worked example through the installed library.
#include <des_alg.h>

#include <cstdio>
#include <cstring>

// The exit status is the verdict: 1 if the block encrypted in place differs from the known
// ciphertext, 0 if it matches, so a calling script can act on it.
int main() {
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  unsigned char data[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const unsigned char expected[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  des_enc(key, data, 1);
  if (std::memcmp(data, expected, 8) != 0) {
    std::puts("installed library gave a wrong ciphertext");
    return 1;
  }
  std::puts("installed library works");
  return 0;
}
