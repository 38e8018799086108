// Each derivation against the literal step-by-step one, on many random keys, both
// directions, and the interleaved block transform against single blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cipher/common/backend.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "cipher/table_path/block_transform.hpp"
#include "des_alg.h"
#include "support/reference_derivation.hpp"

namespace {

// Every derivation this CPU runs, by name: the one deskey uses, and each path of the record's
// list the CPU supports (the table-driven fallback every CPU has among them).
TEST(Derivation, EveryPathMatchesTheLiteralStepsOnRandomKeys) {
  using Derive = void (*)(const unsigned char*, short, unsigned long*);
  std::vector<std::pair<const char*, Derive>> paths = {{"deskey's", des_alg::derive_schedule}};
  for (const auto& p : des_alg::derivation_paths) {
    if (des_alg::runs(p, des_alg::cpu_features())) {
      paths.emplace_back(p.name, des_alg::derivation_of(p.path));
    }
  }
  for (const auto& [name, derive] : paths) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100000; ++i) {
      unsigned char key[8];
      const std::uint64_t k = rng();
      std::memcpy(key, &k, 8);
      const short direction = static_cast<short>(i % 3 == 2 ? -7 : i % 3);
      std::array<unsigned long, 32> fast{}, reference{};
      derive(key, direction, fast.data());
      des_test::reference_derive(key, direction, reference.data());
      ASSERT_EQ(fast, reference) << name << ": key " << std::hex << k << " direction " << direction;
    }
  }
}

TEST(BlockTransform, FourLanesMatchOneAtATime) {
  std::mt19937_64 rng(6);
  for (int i = 0; i < 2000; ++i) {
    unsigned long schedule[32];
    for (auto& w : schedule) {
      w = rng(); // any bits: only the 6-bit fields may matter
    }
    des_alg::Halves four[4];
    des_alg::Halves single[4];
    for (int n = 0; n < 4; ++n) {
      four[n] = single[n] = {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
    }
    des_alg::des_transform(four, schedule);
    for (int n = 0; n < 4; ++n) {
      des_alg::Halves one[1] = {single[n]};
      des_alg::des_transform(one, schedule);
      EXPECT_EQ(four[n].left, one[0].left);
      EXPECT_EQ(four[n].right, one[0].right);
    }
  }
}

// The groups a run goes through (a group of four on arm64 has permutations and rounds of its
// own), in both orders, against one block at a time: 7 blocks are a group of four and one of
// three. Schedule words with every bit random show that only the 6-bit fields count there too.
TEST(BlockTransform, GroupsMatchOneAtATimeBothOrders) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    unsigned long schedule[32];
    for (auto& w : schedule) {
      w = rng();
    }
    unsigned char data[8 * 7];
    for (auto& byte : data) {
      byte = static_cast<unsigned char>(rng());
    }
    for (const bool reversed : {false, true}) {
      unsigned char run[sizeof data];
      std::memcpy(run, data, sizeof data);
      if (reversed) {
        des_alg::transform_blocks<true>(schedule, run, 7);
      } else {
        des_alg::transform_blocks<false>(schedule, run, 7);
      }
      for (int n = 0; n < 7; ++n) {
        des_alg::Halves one[1] = {des_alg::load_block(data + 8 * n)};
        if (reversed) {
          des_alg::des_transform<true>(one, schedule);
        } else {
          des_alg::des_transform<false>(one, schedule);
        }
        unsigned char want[8];
        des_alg::store_block(one[0], want);
        ASSERT_EQ(std::memcmp(run + 8 * n, want, 8), 0)
            << "block " << n << (reversed ? " reversed" : "") << " round " << i;
      }
    }
  }
}

} // namespace
