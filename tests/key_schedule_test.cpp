// The schedule layout as callers see it through cpkey: round keys, order, directions, parity
// and the bits the transform must ignore.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "des_alg.h"
#include "support/schedule.hpp"

namespace {

using des_test::round_key_groups;
using des_test::Schedule;
using des_test::schedule_of;

unsigned char worked_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

TEST(KeySchedule, WorkedExampleRoundKeysReadBackThroughLayout) {
  const Schedule e = schedule_of(worked_key, SCHEDULE_ENCRYPT);
  // K1 = 000110 110000 001011 101111 111111 000111 000001 110010
  EXPECT_EQ(round_key_groups(e, 0),
            (std::array<unsigned, 8>{0x06, 0x30, 0x0B, 0x2F, 0x3F, 0x07, 0x01, 0x32}));
  // K16 = 110010 110011 110110 001011 000011 100001 011111 110101
  EXPECT_EQ(round_key_groups(e, 15),
            (std::array<unsigned, 8>{0x32, 0x33, 0x36, 0x0B, 0x03, 0x21, 0x1F, 0x35}));
}

TEST(KeySchedule, DecryptionIsEncryptionWithPairsReversedAndFieldsOnly) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200; ++i) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, 8);
    const Schedule e = schedule_of(key, SCHEDULE_ENCRYPT);
    const Schedule d = schedule_of(key, SCHEDULE_DECRYPT);
    for (unsigned r = 0; r < 16; ++r) {
      // A round is two words, and only the order of rounds turns round, not the words within one:
      // d[0] and d[1] are e[30] and e[31].
      EXPECT_EQ(d[2 * r], e[2 * (15 - r)]);
      EXPECT_EQ(d[2 * r + 1], e[2 * (15 - r) + 1]);
    }
    // Checking e is enough, since the loop above showed that d holds the same words in another
    // order.
    for (const unsigned long w : e) {
      EXPECT_EQ(w & ~0x3f3f3f3fUL, 0UL) << "only the four 6-bit fields may be set";
    }
  }
}

TEST(KeySchedule, OnlyDirectionOneDecrypts) {
  const Schedule enc = schedule_of(worked_key, SCHEDULE_ENCRYPT);
  const Schedule dec = schedule_of(worked_key, SCHEDULE_DECRYPT);
  // If both directions gave the same schedule, the comparisons below could not tell which one was
  // derived.
  ASSERT_NE(enc, dec);
  // Even and odd values, a negative one and both ends of short catch a test for nonzero, for sign
  // or for the low bit in place of equality with 1.
  for (const short direction : {short{0}, short{2}, short{-1}, short{32767}, short{-32768}}) {
    EXPECT_EQ(schedule_of(worked_key, direction), enc) << "direction " << direction;
  }
  // The literal ties the number 1 to the schedule that SCHEDULE_DECRYPT gives.
  EXPECT_EQ(schedule_of(worked_key, 1), dec);
}

TEST(KeySchedule, ParityBitsAreIgnoredAndKeyIsUnchanged) {
  unsigned char flipped[8];
  // Steps of 37 give seven masks, from 1 to 223.
  for (int mask = 1; mask < 256; mask += 37) {
    for (int i = 0; i < 8; ++i) {
      // Bit i of the mask flips the lowest bit of byte i, the parity bit: mask 38 is binary 100110
      // and changes bytes 1, 2 and 5.
      flipped[i] = static_cast<unsigned char>(worked_key[i] ^ ((mask >> i) & 1));
    }
    const unsigned char before[8] = {flipped[0], flipped[1], flipped[2], flipped[3],
                                     flipped[4], flipped[5], flipped[6], flipped[7]};
    EXPECT_EQ(schedule_of(flipped, SCHEDULE_ENCRYPT), schedule_of(worked_key, SCHEDULE_ENCRYPT));
    EXPECT_EQ(std::memcmp(before, flipped, 8), 0) << "deskey must not modify the key";
  }
}

TEST(KeySchedule, AllZeroKeyGivesZeroScheduleBothWays) {
  unsigned char zero[8] = {};
  // Derivation only selects, moves and rotates key bits, so a key without set bits yields none,
  // and reversing the rounds changes nothing.
  EXPECT_EQ(schedule_of(zero, SCHEDULE_ENCRYPT), Schedule{});
  EXPECT_EQ(schedule_of(zero, SCHEDULE_DECRYPT), Schedule{});
  // Each byte has only its parity bit set, which the derivation drops, so this counts as the zero
  // key.
  unsigned char parity_only[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(schedule_of(parity_only, SCHEDULE_ENCRYPT), Schedule{});
}

TEST(KeySchedule, BitsOutsideTheFieldsHaveNoEffect) {
  Schedule clean = schedule_of(worked_key, SCHEDULE_ENCRYPT);
  Schedule dirty = clean;
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    // Together the masks are the complement of 0x3f3f3f3f, so every bit outside the fields is set
    // while the fields keep their values.
    dirty[i] |= 0xffffffff00000000UL | 0xc0c0c0c0UL; // upper word and gap bits 6-7, 14-15, ...
  }
  unsigned char in[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  unsigned char with_clean[8], with_dirty[8];
  // des works from whatever the register holds, so each call must directly follow the usekey it is
  // meant to test.
  usekey(clean.data());
  des(in, with_clean);
  usekey(dirty.data());
  des(in, with_dirty);
  EXPECT_EQ(std::memcmp(with_clean, with_dirty, 8), 0);
  const unsigned char expected[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  // Equal results alone could both be wrong, so one is also held against the known ciphertext.
  EXPECT_EQ(std::memcmp(with_clean, expected, 8), 0);
}

} // namespace
