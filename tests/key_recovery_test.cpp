// A schedule back to its key: every derived schedule gives back a key that derives it, in its
// direction; a schedule one bit away from a derived one (any field bit, gap bit or upper bit)
// gives none. The literal step-by-step derivation is the oracle.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "cipher/derivation/key_recovery.hpp"
#include "des_alg.h"
#include "support/reference_derivation.hpp"

namespace {

using Schedule = std::array<unsigned long, 32>;

Schedule reference(const unsigned char* key, short direction) {
  Schedule s{};
  des_test::reference_derive(key, direction, s.data());
  return s;
}

// The recovered key derives the schedule whole, in the direction recovered.
void expect_recovers(const Schedule& s, const char* what) {
  unsigned char key[8] = {};
  short direction = -7;
  ASSERT_TRUE(des_alg::recover_key(s.data(), key, &direction)) << what;
  EXPECT_EQ(reference(key, direction), s) << what;
  for (const unsigned char b : key) {
    EXPECT_EQ(b & 1, 0) << what << ": parity bits clear";
  }
}

TEST(KeyRecovery, EveryDerivedScheduleGivesBackItsKey) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, sizeof key);
    for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
      expect_recovers(reference(key, direction), "random key");
    }
  }
  // Weak keys (a schedule that is its own reverse) and a semi-weak pair (each one's schedule
  // the other's reversed): either reading is a key that derives it.
  const unsigned char special[][8] = {
      {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
      {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
      {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
      {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
      {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
  };
  for (const auto& key : special) {
    for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
      expect_recovers(reference(key, direction), "weak or semi-weak key");
    }
  }
}

TEST(KeyRecovery, EveryScheduleOneBitFromADerivedOneHasNoKey) {
  const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
    const Schedule s = reference(key, direction);
    for (std::size_t w = 0; w < s.size(); ++w) {
      for (unsigned b = 0; b < 64; ++b) {
        Schedule t = s;
        t[w] ^= 1UL << b;
        unsigned char got[8];
        short d = 0;
        EXPECT_FALSE(des_alg::recover_key(t.data(), got, &d)) << "word " << w << " bit " << b;
      }
    }
  }
}

} // namespace
