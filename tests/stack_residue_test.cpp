// No key bits in the dead stack: after deskey, des_key, des, cpkey, usekey, or a 1-block
// des_enc or des_dec, the
// stack below the caller holds nothing that depends on the key. The probe fills the area with a
// pattern, runs the operation, then copies the area out, with no call of its own between. It
// learns where each of the 56 key bits would land (what changes against the all-zero key), then
// checks random keys leave the same bytes as the all-zero key. Frames differ under sanitizers,
// which also keep the stack for themselves, so those builds skip it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "des_alg.h"
#include "support/sanitizers.hpp"
#include "support/stack_probe.hpp"

namespace {

using des_test::Operation;
using des_test::Residue;
using des_test::residue_of;

unsigned char block[8];
unsigned char run[8 * 1024];

struct Case {
  const char* name;
  Operation op;
};
const Case cases[] = {
    {"deskey encrypt", [](unsigned char* k) { deskey(k, SCHEDULE_ENCRYPT); }},
    {"deskey decrypt", [](unsigned char* k) { deskey(k, SCHEDULE_DECRYPT); }},
    {"des_key",
     [](unsigned char* k) {
       static des_ctx ctx;
       des_key(&ctx, k);
     }},
    {"des_enc 1 block",
     [](unsigned char* k) {
       std::memset(block, 0, sizeof block);
       des_enc(k, block, 1);
     }},
    {"des_dec 1 block",
     [](unsigned char* k) {
       std::memset(block, 0, sizeof block);
       des_dec(k, block, 1);
     }},
    {"des_enc 40 blocks (byte planes on arm64, then the table path)",
     [](unsigned char* k) {
       std::memset(run, 0, 8 * 40);
       des_enc(k, run, 40);
     }},
    {"des_dec 128 blocks (bitsliced, 128-bit lanes)",
     [](unsigned char* k) {
       std::memset(run, 0, 8 * 128);
       des_dec(k, run, 128);
     }},
    // The register names a derived schedule by its key: des and cpkey derive it when the cache
    // does not hold it, and usekey derives it to recognise it.
    {"des, deriving the register's schedule",
     [](unsigned char* k) {
       deskey(k, SCHEDULE_DECRYPT);
       std::memset(block, 0, sizeof block);
       des(block, block);
     }},
    {"cpkey, deriving the register's schedule",
     [](unsigned char* k) {
       static unsigned long s[32];
       deskey(k, SCHEDULE_ENCRYPT);
       cpkey(s);
     }},
    {"usekey of a derived schedule",
     [](unsigned char* k) {
       static unsigned long s[32];
       static unsigned char other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       deskey(k, SCHEDULE_DECRYPT);
       cpkey(s);
       deskey(other, SCHEDULE_ENCRYPT);
       usekey(s);
     }},
    {"des_enc 1024 blocks (bitsliced)",
     [](unsigned char* k) {
       std::memset(run, 0, sizeof run);
       des_enc(k, run, 1024);
     }},
};

TEST(StackResidue, NoKeyBitsBelowTheCaller) {
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer builds lay out and use the stack differently";
#endif
  for (const Case& c : cases) {
    const Residue r = residue_of(c.op, 50);
    EXPECT_EQ(r.bits_located, 0) << c.name << ": key bits located in the dead stack";
    EXPECT_EQ(r.keys_showing, 0) << c.name << ": random keys visible in the dead stack";
  }
}

} // namespace
