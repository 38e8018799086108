// One benchmark case run `count` times, for counting the instructions it executes (under qemu
// with bench/qemu_insn_count.c): the driver runs each case twice with different counts and
// divides the difference, so start-up and set-up cancel out. This library's calls and
// libcrypto's for the same work, every call with a fresh key as callers make them.
// Usage: insn_count_bench CASE COUNT
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "des_alg.h"

namespace {

unsigned char key_for(unsigned long i, unsigned char (&key)[8]) {
  for (int b = 0; b < 8; ++b) {
    key[b] = static_cast<unsigned char>((i * 0x9e3779b97f4a7c15UL) >> (8 * b));
  }
  return key[0];
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: %s CASE COUNT\n  runs CASE COUNT times, for counting its instructions "
        "(bench/arm64_insn_counts.sh)\n  cases: des_enc_N and libcrypto_enc_N (N = 1 to 1024 "
        "blocks a call), deskey, des_key, des, cpkey, usekey_des, libcrypto_setkey, bulk, "
        "libcrypto_bulk (COUNT "
        "blocks in one call)\n",
        argv[0]);
    return 0;
  }
  char* end = nullptr;
  if (argc != 3 || std::strtoul(argv[2], &end, 10) == 0 || *end != '\0' || argv[2][0] == '-') {
    std::fprintf(stderr, "usage: %s CASE COUNT (see --help)\n", argv[0]);
    return 2;
  }
  const std::string which = argv[1];
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  unsigned char key[8];
  std::vector<unsigned char> bulk(8 * count + 8, 0x5a);
  DES_key_schedule ks;
  // Calls of N blocks (1 to 1024), a fresh key each.
  std::size_t call_blocks = 0;
  for (const char* prefix : {"des_enc_", "libcrypto_enc_"}) {
    const std::size_t len = std::strlen(prefix);
    if (which.compare(0, len, prefix) == 0 && which.size() > len && which[len] != '0' &&
        which.find_first_not_of("0123456789", len) == std::string::npos &&
        which.size() <= len + 4) {
      call_blocks = std::strtoul(which.c_str() + len, nullptr, 10);
    }
  }
  if (call_blocks > 1024) {
    call_blocks = 0;
  }
  std::vector<unsigned char> run(8 * call_blocks, 0x5a);
  if (call_blocks != 0 && which.rfind("des_enc_", 0) == 0) {
    for (unsigned long i = 0; i < count; ++i) {
      key_for(i, key);
      des_enc(key, run.data(), static_cast<int>(call_blocks));
    }
  } else if (call_blocks != 0) {
    for (unsigned long i = 0; i < count; ++i) {
      key_for(i, key);
      DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key), &ks);
      for (std::size_t b = 0; b < call_blocks; ++b) {
        auto* p = reinterpret_cast<DES_cblock*>(run.data() + 8 * b);
        DES_ecb_encrypt(p, p, &ks, DES_ENCRYPT);
      }
    }
  } else if (which == "deskey") { // key setup, one direction
    for (unsigned long i = 0; i < count; ++i) {
      key_for(i, key);
      deskey(key, SCHEDULE_ENCRYPT);
    }
  } else if (which == "des_key") { // key setup: one derivation, both schedules out
    des_ctx ctx;
    for (unsigned long i = 0; i < count; ++i) {
      key_for(i, key);
      des_key(&ctx, key);
    }
  } else if (which == "des" || which == "cpkey") { // the register set once, then read
    key_for(1, key);
    deskey(key, SCHEDULE_ENCRYPT);
    unsigned long s[32];
    for (unsigned long i = 0; i < count; ++i) {
      if (which == "des") {
        des(bulk.data(), bulk.data());
      } else {
        cpkey(s);
      }
    }
  } else if (which == "usekey_des") { // a key's two saved schedules by turns, a block each
    key_for(2, key);
    unsigned long saved[2][32];
    deskey(key, SCHEDULE_ENCRYPT);
    cpkey(saved[0]);
    deskey(key, SCHEDULE_DECRYPT);
    cpkey(saved[1]);
    for (unsigned long i = 0; i < count; ++i) {
      usekey(saved[i & 1]);
      des(bulk.data(), bulk.data());
    }
  } else if (which == "libcrypto_setkey") {
    for (unsigned long i = 0; i < count; ++i) {
      key_for(i, key);
      DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key), &ks);
    }
  } else if (which == "bulk") { // `count` blocks in one call
    key_for(1, key);
    des_enc(key, bulk.data(), static_cast<int>(count));
  } else if (which == "libcrypto_bulk") {
    key_for(1, key);
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key), &ks);
    for (unsigned long i = 0; i < count; ++i) {
      auto* b = reinterpret_cast<DES_cblock*>(bulk.data() + 8 * i);
      DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
    }
  } else {
    std::fprintf(stderr, "unknown case %s\n", which.c_str());
    return 2;
  }
  return bulk[0] == 0 && (run.empty() || run[0] == 0) ? 1 : 0;
}
