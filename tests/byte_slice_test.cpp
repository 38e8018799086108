// The byte-plane transforms (arm64 NEON; x86-64 AVX-512 VBMI and GFNI, and AVX2, each path the
// CPU has, by name) against the table path on many random keys and data, in both directions, at
// lengths around whole sets: on arm64 what it leaves to the table path, on x86-64 its masked or
// staged last set. Each key's lookups go through every table and every set's lanes, so a wrong
// table, plane, lane or mask shows. Then every run length to 130 against the table path and
// libcrypto, known answers in every lane, and runs that end at an unmapped page.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "des_alg.h"
#include "support/hex.hpp"
#include "support/sanitizers.hpp"
#include "support/stack_probe.hpp"
#include "support/vectors.hpp"
#if defined(DES_TEST_LIBCRYPTO)
#include "support/openssl_des.hpp"
#endif

namespace {

// Every byte-plane path this CPU runs, by name from the backend record's list.
std::vector<des_alg::ByteSlicePath> runnable_paths() {
  std::vector<des_alg::ByteSlicePath> paths;
  for (const auto& p : des_alg::byte_slice_paths) {
    if (p.path != des_alg::ByteSlicePath::none && des_alg::runs(p, des_alg::cpu_features())) {
      paths.push_back(p.path);
    }
  }
  return paths;
}

TEST(ByteSlice, MatchesTheTablePathOnRandomKeysAndData) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (runnable_paths().empty()) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
  for (const des_alg::ByteSlicePath path : runnable_paths()) {
    SCOPED_TRACE(des_alg::name_of(des_alg::byte_slice_paths, path));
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
      const std::size_t done =
          des_alg::byte_slice_blocks(path, ours_schedule, ours.data(), count, encrypt);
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
  }
#endif
}

#if defined(__aarch64__) || defined(__x86_64__)
// A run through `path` as ecb.cpp makes it: the decryption schedule, what the path leaves (on
// arm64 the rest after whole batches) through the table path.
void through_path(des_alg::ByteSlicePath path, const unsigned char* key, unsigned char* data,
                  std::size_t count, bool encrypt) {
  unsigned long schedule[32];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
#if defined(__aarch64__)
  des_alg::pack_schedule(schedule); // as ecb.cpp hands arm64's byte planes and the rest
  constexpr bool packed = true;
#else
  constexpr bool packed = false;
#endif
  const std::size_t done = des_alg::byte_slice_blocks(path, schedule, data, count, encrypt);
  if (encrypt) {
    des_alg::transform_blocks<true, packed>(schedule, data + 8 * done, count - done);
  } else {
    des_alg::transform_blocks<false, packed>(schedule, data + 8 * done, count - done);
  }
}

// The longest run the tests below take through each path: past the engine's bound, where
// x86-64's sets end in a short one.
constexpr std::size_t longest_run = 130;
#endif

// Every length from 1 to 130 blocks, a random key each, both ways: against the table path,
// against libcrypto where the build has it, and decryption undoing encryption.
TEST(ByteSlice, EveryRunLengthMatchesTheOraclesAndRoundTrips) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (runnable_paths().empty()) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
  std::mt19937_64 rng(130);
  for (const des_alg::ByteSlicePath path : runnable_paths()) {
    SCOPED_TRACE(des_alg::name_of(des_alg::byte_slice_paths, path));
    for (std::size_t count = 1; count <= longest_run; ++count) {
      unsigned char key[8];
      const std::uint64_t k = rng();
      std::memcpy(key, &k, 8);
      std::vector<unsigned char> plain(8 * count);
      for (auto& b : plain) {
        b = static_cast<unsigned char>(rng());
      }
      std::vector<unsigned char> ours = plain, table = plain;
      through_path(path, key, ours.data(), count, true);
      unsigned long schedule[32];
      des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
      des_alg::transform_blocks<true>(schedule, table.data(), count);
      ASSERT_EQ(ours, table) << "encrypt, key " << des_test::to_hex(key, 8) << ", " << count
                             << " blocks";
#if defined(DES_TEST_LIBCRYPTO)
      std::vector<unsigned char> theirs = plain;
      des_test::openssl_ecb(key, theirs.data(), count, true);
      ASSERT_EQ(ours, theirs) << "libcrypto, key " << des_test::to_hex(key, 8) << ", " << count
                              << " blocks";
#endif
      std::vector<unsigned char> back = ours;
      through_path(path, key, back.data(), count, false);
      ASSERT_EQ(back, plain) << "round trip, key " << des_test::to_hex(key, 8) << ", " << count
                             << " blocks";
    }
  }
#endif
}

// The standard's known answers, each in every lane of a whole set and of a short one, and the
// libcrypto vector file's runs (1 to 12 blocks) as they are, both ways.
TEST(ByteSlice, KnownAnswersInEveryLane) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (runnable_paths().empty()) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
  const auto known = des_test::read_vectors("des-known-answers.txt");
  const auto runs = des_test::read_vectors("libcrypto-ecb-vectors.txt");
  ASSERT_FALSE(known.empty());
  ASSERT_FALSE(runs.empty());
  for (const des_alg::ByteSlicePath path : runnable_paths()) {
    SCOPED_TRACE(des_alg::name_of(des_alg::byte_slice_paths, path));
    for (const des_test::Vector& v : known) {
      for (const std::size_t count : {des_alg::byte_slice_batch, des_alg::byte_slice_batch + 9}) {
        std::vector<unsigned char> data(8 * count), want(8 * count);
        for (std::size_t b = 0; b < count; ++b) {
          std::memcpy(&data[8 * b], v.plain.data(), 8);
          std::memcpy(&want[8 * b], v.cipher.data(), 8);
        }
        through_path(path, v.key.data(), data.data(), count, true);
        ASSERT_EQ(des_test::to_hex(data.data(), data.size()),
                  des_test::to_hex(want.data(), want.size()))
            << "key " << des_test::to_hex(v.key.data(), 8) << ", " << count << " blocks";
      }
    }
    for (const des_test::Vector& v : runs) {
      const std::size_t count = v.plain.size() / 8;
      std::vector<unsigned char> data = v.plain;
      through_path(path, v.key.data(), data.data(), count, true);
      ASSERT_EQ(data, v.cipher) << "key " << des_test::to_hex(v.key.data(), 8);
      through_path(path, v.key.data(), data.data(), count, false);
      ASSERT_EQ(data, v.plain) << "key " << des_test::to_hex(v.key.data(), 8);
    }
  }
#endif
}

// A run that ends where an unmapped page begins, and guard bytes before it: every length up to
// 130 blocks through each path faults on any read past its end and shows any write before it.
TEST(ByteSlice, NothingPastTheRunIsReadOrWritten) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (runnable_paths().empty()) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = (8 * longest_run + 64 + page - 1) / page * page;
  void* map =
      mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (const des_alg::ByteSlicePath path : runnable_paths()) {
    SCOPED_TRACE(des_alg::name_of(des_alg::byte_slice_paths, path));
    for (std::size_t count = 1; count <= longest_run; ++count) {
      unsigned char* run = base + span - 8 * count;
      std::memset(base, 0xa5, span);
      for (std::size_t i = 0; i < 8 * count; ++i) {
        run[i] = static_cast<unsigned char>(i);
      }
      std::vector<unsigned char> want(run, run + 8 * count);
      unsigned long schedule[32];
      des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
      des_alg::transform_blocks<true>(schedule, want.data(), count);
      through_path(path, key, run, count, true);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), run)) << count << " blocks";
      for (const unsigned char* g = base; g < run; ++g) {
        ASSERT_EQ(*g, 0xa5) << count << " blocks: written " << run - g << " bytes before the run";
      }
    }
  }
  munmap(map, span + page);
#endif
}

#if defined(__aarch64__) || defined(__x86_64__)
unsigned char batch[8 * des_alg::byte_slice_batch];
des_alg::ByteSlicePath probed;

// A whole set and a short one (x86-64's AVX2 path stages it in its frame), or runs of `probed_run`
// blocks and one fewer.
std::size_t probed_run = des_alg::byte_slice_batch;
__attribute__((noinline)) void run_batch(unsigned char* key) {
  unsigned long schedule[32];
  des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
#if defined(__aarch64__)
  des_alg::pack_schedule(schedule);
#endif
  des_alg::byte_slice_blocks(probed, schedule, batch, probed_run, true);
  des_alg::byte_slice_blocks(probed, schedule, batch, probed_run - 1, true);
}

// The same and the scrub ecb.cpp's callers make after it: its frames and the usual depth.
[[maybe_unused]] void run_and_scrub(unsigned char* key) {
  run_batch(key);
  des_alg::scrub_stack_deep(des_alg::byte_slice_stack(probed, probed_run) + des_alg::scrub_bytes);
}
#endif

// Each path's frames stay within its budget, and the scrub its callers make leaves no key bit.
TEST(ByteSlice, FramesStayWithinTheirBudgetAndAreScrubbed) {
#if !defined(__aarch64__) && !defined(__x86_64__)
  GTEST_SKIP() << "no byte planes on this instruction set";
#else
  if (runnable_paths().empty()) {
    GTEST_SKIP() << "no byte planes on this CPU";
  }
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer builds lay out and use the stack differently";
#endif
  for (const des_alg::ByteSlicePath path : runnable_paths()) {
    SCOPED_TRACE(des_alg::name_of(des_alg::byte_slice_paths, path));
    probed = path;
    // A whole set, and where the path budgets shorter runs apart (AVX2's half set), those too.
#if defined(__x86_64__)
    constexpr std::size_t shorter = des_alg::avx2_half_set_blocks;
#else
    constexpr std::size_t shorter = des_alg::byte_slice_batch / 2;
#endif
    for (const std::size_t run : {des_alg::byte_slice_batch, shorter}) {
      const std::size_t budget = des_alg::byte_slice_stack(path, run);
      if (run != des_alg::byte_slice_batch &&
          budget == des_alg::byte_slice_stack(path, des_alg::byte_slice_batch)) {
        continue;
      }
      SCOPED_TRACE(run);
      probed_run = run;
      const std::size_t reached = des_test::stack_reached(run_batch);
      EXPECT_LE(reached, budget) << "frames deeper than budgeted";
      EXPECT_GT(reached, budget / 4) << "the probe saw the run";
#if defined(__OPTIMIZE__)
      // (Unoptimised, this file's calls into the scrub make no tail calls, so its area starts a
      // frame lower than the library's own callers place it.)
      const des_test::Residue r = des_test::residue_of(run_and_scrub, 20);
      EXPECT_EQ(r.bits_located, 0) << "key bits located in the dead stack";
      EXPECT_EQ(r.keys_showing, 0) << "random keys visible in the dead stack";
#endif
    }
  }
#endif
}

} // namespace
