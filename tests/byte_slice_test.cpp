// The byte-plane transforms (arm64 NEON; x86-64 AVX-512 VBMI and GFNI, where the CPU has them)
// against the table path on many random keys and data, in both directions, at lengths around
// whole sets: on arm64 what it leaves to the table path, on x86-64 its masked last set. Each
// key's lookups go through all 30 tables and every set's lanes, so a wrong table, plane, lane or
// mask shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "des_alg.h"
#include "support/sanitizers.hpp"
#include "support/stack_probe.hpp"

namespace {

TEST(ByteSlice, MatchesTheTablePathOnRandomKeysAndData) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (!des_alg::byte_slice_supported(des_alg::backend())) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
  std::mt19937_64 rng(32);
  for (int i = 0; i < 2000; ++i) {
    unsigned char key[8];
    const std::uint64_t k = rng();
    std::memcpy(key, &k, 8);
    unsigned long schedule[32], ours_schedule[32];
    des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
    std::memcpy(ours_schedule, schedule, sizeof schedule);
#if defined(__aarch64__)
    des_alg::pack_schedule(ours_schedule); // what arm64's byte planes read
#endif
    const auto n = static_cast<std::size_t>(i);
    // 1 to 4 below, at and above one or two sets
    const std::size_t count = des_alg::byte_slice_batch * (1 + n % 2) + n % 9 - 4;
    std::vector<unsigned char> ours(8 * count), theirs;
    for (auto& b : ours) {
      b = static_cast<unsigned char>(rng());
    }
    theirs = ours;
    const bool encrypt = i % 3 != 0;
    const std::size_t done = des_alg::byte_slice_blocks(ours_schedule, ours.data(), count, encrypt);
#if defined(__aarch64__)
    ASSERT_EQ(done, count / des_alg::byte_slice_batch * des_alg::byte_slice_batch);
#else
    ASSERT_EQ(done, count);
#endif
    if (encrypt) {
      des_alg::transform_blocks<true>(schedule, theirs.data(), done);
    } else {
      des_alg::transform_blocks<false>(schedule, theirs.data(), done);
    }
    ASSERT_EQ(ours, theirs) << (encrypt ? "encrypt" : "decrypt") << ", key " << std::hex << k
                            << std::dec << ", " << count << " blocks";
  }
#endif
}

#if defined(__aarch64__) || defined(__x86_64__)
unsigned char batch[8 * des_alg::byte_slice_batch];

__attribute__((noinline)) void run_batch(unsigned char* key) {
  unsigned long schedule[32];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
#if defined(__aarch64__)
  des_alg::pack_schedule(schedule);
#endif
  des_alg::byte_slice_blocks(schedule, batch, des_alg::byte_slice_batch, true);
}
#endif

TEST(ByteSlice, FramesStayWithinTheirBudget) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (!des_alg::byte_slice_supported(des_alg::backend())) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer builds lay out and use the stack differently";
#endif
  const std::size_t reached = des_test::stack_reached(run_batch);
  EXPECT_LE(reached, des_alg::byte_slice_stack) << "frames deeper than budgeted";
  EXPECT_GT(reached, des_alg::byte_slice_stack / 4) << "the probe saw the run";
#endif
}

} // namespace
