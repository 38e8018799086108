// ECB over a caller's buffer: blocks independent, in place, counted blocks only.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "des_alg.h"
#include "support/schedule.hpp"

namespace {

unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

std::vector<unsigned char> counting(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), static_cast<unsigned char>(1));
  return v;
}

TEST(Ecb, RoundTripsEveryLengthAroundTheFourBlockGroups) {
  for (int blocks = 1; blocks <= 11; ++blocks) {
    const auto original = counting(8 * static_cast<std::size_t>(blocks));
    auto data = original;
    des_enc(key, data.data(), blocks);
    EXPECT_NE(data, original);
    des_dec(key, data.data(), blocks);
    EXPECT_EQ(data, original) << blocks << " blocks";
  }
}

TEST(Ecb, ZeroOrNegativeBlocksTouchNothing) {
  const auto original = counting(16);
  for (const int blocks : {0, -1, -5, -2147483647 - 1}) {
    auto data = original;
    des_enc(key, data.data(), blocks);
    des_dec(key, data.data(), blocks);
    EXPECT_EQ(data, original) << blocks;
  }
}

TEST(Ecb, BytesAfterTheCountedBlocksAreUntouched) {
  const auto original = counting(20);
  auto data = original;
  des_enc(key, data.data(), 2);
  EXPECT_NE(std::memcmp(data.data(), original.data(), 8), 0);
  EXPECT_NE(std::memcmp(data.data() + 8, original.data() + 8, 8), 0);
  EXPECT_EQ(std::memcmp(data.data() + 16, original.data() + 16, 4), 0);
}

TEST(Ecb, IdenticalBlocksGiveIdenticalOutputs) {
  std::vector<unsigned char> data(48, 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i % 8 == 0 ? 0xff : i % 8);
  }
  des_enc(key, data.data(), 6);
  for (std::size_t b = 1; b < 6; ++b) {
    EXPECT_EQ(std::memcmp(data.data(), data.data() + 8 * b, 8), 0) << "block " << b;
  }
}

TEST(Ecb, AllZeroAndAllOnesBlocks) {
  unsigned char zeros[8] = {};
  unsigned char ones[8];
  std::memset(ones, 0xff, 8);
  unsigned char zero_key[8] = {};
  // Complementation property: DES under the complemented key maps the complemented block to the
  // complemented result; all-zero key and block give 8CA64DE9C1B123A7.
  des_enc(zero_key, zeros, 1);
  unsigned char ones_key[8];
  std::memset(ones_key, 0xff, 8);
  des_enc(ones_key, ones, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(zeros[i], static_cast<unsigned char>(~ones[i]));
  }
  const unsigned char expected[8] = {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7};
  EXPECT_EQ(std::memcmp(zeros, expected, 8), 0);
}

// The key is the caller's 8 bytes at the call, even where they lie in the data the call
// overwrites (at its start, unaligned, in a middle block, in the last): the result and the
// register's schedule are those of a separate copy of the key. The lengths cover the table path,
// the bitsliced batches and the rests after them.
TEST(Ecb, KeyInsideTheDataItTransformsIsReadAsItWasAtTheCall) {
  for (const int blocks : {1, 2, 5, 31, 32, 44, 64, 127, 128, 129, 150, 200, 1025, 4097}) {
    const auto n = static_cast<std::size_t>(blocks);
    for (const std::size_t at : {std::size_t{0}, std::size_t{3}, 8 * (n / 2), 8 * (n - 1)}) {
      if (at + 8 > 8 * n) {
        continue; // the key lies wholly in the data
      }
      for (const bool encrypt : {true, false}) {
        auto data = counting(8 * n);
        data[at] ^= 0x5a; // a key unlike its neighbours
        unsigned char copy[8];
        std::memcpy(copy, data.data() + at, 8);
        auto expected = data;
        (encrypt ? des_enc : des_dec)(copy, expected.data(), blocks);
        (encrypt ? des_enc : des_dec)(data.data() + at, data.data(), blocks);
        EXPECT_EQ(data, expected) << blocks << " blocks, key at byte " << at;
        EXPECT_EQ(des_test::register_schedule(), des_test::schedule_of(copy, SCHEDULE_DECRYPT))
            << blocks << " blocks, key at byte " << at;
      }
    }
  }
}

TEST(Ecb, KeyInsideTheRecordItFillsIsReadAsItWasAtTheCall) {
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{5}, std::size_t{256}, std::size_t{504}}) {
    des_ctx ctx;
    auto* bytes = reinterpret_cast<unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) {
      bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    unsigned char copy[8];
    std::memcpy(copy, bytes + at, 8);
    des_key(&ctx, bytes + at);
    EXPECT_EQ(std::memcmp(ctx.enc_schedule, des_test::schedule_of(copy, SCHEDULE_ENCRYPT).data(),
                          sizeof ctx.enc_schedule),
              0)
        << "key at byte " << at;
    EXPECT_EQ(std::memcmp(ctx.dec_schedule, des_test::schedule_of(copy, SCHEDULE_DECRYPT).data(),
                          sizeof ctx.dec_schedule),
              0)
        << "key at byte " << at;
  }
}

} // namespace
