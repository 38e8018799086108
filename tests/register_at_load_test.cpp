// In a fresh process the key register holds the all-zero schedule: des is DES under the all-zero
// key before anything sets a key. Its own executable, so that nothing ran before.
#include <gtest/gtest.h>

#include <cstring>

#include "des_alg.h"
#include "support/schedule.hpp"

namespace {

TEST(RegisterAtLoad, IsZeroAndEncryptsUnderTheZeroKey) {
  des_test::Schedule s;
  s.fill(0xdead);
  cpkey(s.data());
  EXPECT_EQ(s, des_test::Schedule{});

  unsigned char block[8] = {};
  des(block, block);
  const unsigned char zero_key_zero_block[8] = {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7};
  EXPECT_EQ(std::memcmp(block, zero_key_zero_block, 8), 0);
  des(block, block); // the all-zero key is weak: encrypting twice is the identity
  EXPECT_EQ(block[0] | block[1] | block[2] | block[3] | block[4] | block[5] | block[6] | block[7],
            0);
}

} // namespace
