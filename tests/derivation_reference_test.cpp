// Each derivation against the literal step-by-step one, on many random keys, both
// directions, and the interleaved block transform against single blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cipher/common/backend.hpp"
#include "cipher/derivation/gather.hpp"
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

#if defined(__aarch64__)
// arm64's packed schedule for the table path: the literal steps' schedule, packed.
TEST(Derivation, PackedNeonMatchesTheLiteralStepsPacked) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 100000; ++i) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, 8);
    const short direction = static_cast<short>(i % 3 == 2 ? -7 : i % 3);
    std::array<unsigned long, 32> packed{}, reference{};
    des_alg::derive_packed_schedule_neon(key, direction, packed.data());
    des_test::reference_derive(key, direction, reference.data());
    des_alg::pack_schedule(reference.data());
    ASSERT_TRUE(std::equal(packed.begin(), packed.begin() + 16, reference.begin()))
        << "key " << std::hex << k << " direction " << direction;
  }
}
#endif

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
// own), in both orders, from a schedule and from it packed, against one block at a time: 7
// blocks are a group of four and one of three. Schedule words with every bit random show that
// only the 6-bit fields count there too.
TEST(BlockTransform, GroupsMatchOneAtATimeBothOrdersAndLayouts) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    unsigned long schedule[32], packed[32];
    for (auto& w : schedule) {
      w = rng();
    }
    std::memcpy(packed, schedule, sizeof schedule);
    des_alg::pack_schedule(packed);
    unsigned char data[8 * 7];
    for (auto& byte : data) {
      byte = static_cast<unsigned char>(rng());
    }
    for (const int form : {0, 1, 2, 3}) {
      const bool reversed = (form & 1) != 0;
      unsigned char run[sizeof data];
      std::memcpy(run, data, sizeof data);
      switch (form) {
      case 0:
        des_alg::transform_blocks<false>(schedule, run, 7);
        break;
      case 1:
        des_alg::transform_blocks<true>(schedule, run, 7);
        break;
      case 2:
        des_alg::transform_blocks<false, true>(packed, run, 7);
        break;
      default:
        des_alg::transform_blocks<true, true>(packed, run, 7);
        break;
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
            << "block " << n << " form " << form << " round " << i;
      }
    }
  }
}

} // namespace
