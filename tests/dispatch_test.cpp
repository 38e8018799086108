// What the library's CPU probe reports, against the compiler's own view of the CPU (libgcc's CPU
// model, which the library itself must not use) or the kernel's, and what each room chooses for
// this CPU: a dispatcher that silently falls back to a narrower path fails here, not in a
// benchmark. The expectations are derived from that outside view, never from the feature word.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "cipher/bitslice/tuning.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/cpu_features.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/gather.hpp"
#include "cipher/derivation/key_derivation.hpp"

namespace {

struct Feature {
  const char* name;
  std::uint64_t bit;
  bool cpu_has; // the outside view
};

#if defined(__x86_64__)
std::vector<Feature> features() {
  return {
      {"avx", des_alg::cpu_avx, __builtin_cpu_supports("avx") != 0},
      {"avx2", des_alg::cpu_avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512f", des_alg::cpu_avx512f, __builtin_cpu_supports("avx512f") != 0},
      {"avx512vl", des_alg::cpu_avx512vl, __builtin_cpu_supports("avx512vl") != 0},
      {"avx512bw", des_alg::cpu_avx512bw, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512vbmi", des_alg::cpu_avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0},
      {"avx512bitalg", des_alg::cpu_avx512bitalg, __builtin_cpu_supports("avx512bitalg") != 0},
      {"gfni", des_alg::cpu_gfni, __builtin_cpu_supports("gfni") != 0},
  };
}
#elif defined(__aarch64__)
std::vector<Feature> features() {
  return {{"sha3", des_alg::cpu_sha3, (getauxval(AT_HWCAP) & HWCAP_SHA3) != 0}};
}
#else
std::vector<Feature> features() { return {}; }
#endif

// Whether the outside view reports every one of `names`.
bool cpu_reports(std::initializer_list<const char*> names) {
  const std::vector<Feature> all = features();
  for (const char* name : names) {
    bool found = false;
    for (const Feature& f : all) {
      if (std::strcmp(f.name, name) == 0) {
        found = f.cpu_has;
      }
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

TEST(Dispatch, FeatureWordIsWhatTheCpuReports) {
  const std::uint64_t word = des_alg::cpu_features();
  ASSERT_NE(word, des_alg::cpu_features_unknown);
  std::uint64_t named = 0;
  for (const Feature& f : features()) {
    EXPECT_EQ((word & f.bit) != 0, f.cpu_has) << f.name;
    EXPECT_EQ(des_alg::cpu_has(f.bit), f.cpu_has) << f.name;
    named |= f.bit;
  }
  EXPECT_EQ(word & ~named, std::uint64_t{0}) << "bits no feature names";
}

// First callers racing on an unknown word all get the whole answer, and it stays.
TEST(Dispatch, RacingFirstCallsAllComputeTheSameWord) {
  const std::uint64_t want = des_alg::cpu_features();
  for (int round = 0; round < 20; ++round) {
    des_alg::cpu_detail::feature_word.store(des_alg::cpu_features_unknown);
    std::atomic<int> ready{0};
    constexpr int threads = 8;
    std::vector<std::uint64_t> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) {
          std::this_thread::yield();
        }
        got[static_cast<std::size_t>(t)] = des_alg::cpu_features();
      });
    }
    for (std::thread& t : pool) {
      t.join();
    }
    for (int t = 0; t < threads; ++t) {
      ASSERT_EQ(got[static_cast<std::size_t>(t)], want) << "thread " << t;
    }
    ASSERT_EQ(des_alg::cpu_detail::feature_word.load(), want);
  }
}

TEST(Dispatch, KeyDerivationIsTheWidestGatherTheCpuHas) {
#if defined(__x86_64__)
  des_alg::Derivation want = nullptr; // the tables
  if (cpu_reports({"avx2"})) {
    want = des_alg::derive_schedule_avx2;
  }
#ifndef DES_ALG_MEMORY_SANITIZED
  if (cpu_reports({"avx512f", "avx512bw", "avx512bitalg"})) {
    want = des_alg::derive_schedule_avx512;
  }
#endif
#elif defined(__aarch64__)
  const des_alg::Derivation want = des_alg::derive_schedule_neon;
#else
  const des_alg::Derivation want = nullptr;
#endif
  EXPECT_EQ(des_alg::gathered_derivation(), want);
}

TEST(Dispatch, ByteSlicedRunsWhereTheCpuHasTheirInstructions) {
#if defined(__x86_64__)
  EXPECT_EQ(des_alg::byte_slice_supported(),
            cpu_reports({"avx512f", "avx512vl", "avx512bw", "avx512vbmi", "gfni"}));
#elif defined(__aarch64__)
  EXPECT_TRUE(des_alg::byte_slice_supported()); // NEON: the baseline
#else
  GTEST_SKIP() << "no byte planes on this instruction set";
#endif
}

#if defined(__x86_64__) // elsewhere the scrubs have one form
TEST(Dispatch, ScrubsStoreWithAvxWhereTheCpuHasIt) {
  EXPECT_EQ(des_alg::scrub_with_avx(), cpu_reports({"avx"}));
}
#endif

std::vector<std::string> names(const des_alg::BitsliceVariant* const* list) {
  std::vector<std::string> n;
  for (; *list != nullptr; ++list) {
    n.emplace_back((*list)->name);
  }
  return n;
}

// The chain, its threshold and the variants the tests compare, per class of CPU.
TEST(Dispatch, BitslicedChainIsTheWidestTheCpuRuns) {
  using List = std::vector<std::string>;
  List chain, every;
  std::size_t min_blocks = 0;
#if defined(__x86_64__)
  min_blocks = des_alg::bitslice_tuning::min_blocks_sse2;
  if (cpu_reports({"avx512f", "avx512vl"})) {
    chain = {"avx512", "avx512vl-256", "avx512vl-128"};
    every = {"avx512", "avx512vl-256", "avx512vl-128", "avx2", "avx-128", "sse2"};
    min_blocks = des_alg::bitslice_tuning::min_blocks_avx512vl;
  } else if (cpu_reports({"avx512f"})) {
    chain = {"avx512", "avx2", "avx-128"};
    every = {"avx512", "avx2", "avx-128", "sse2"};
  } else if (cpu_reports({"avx2"})) {
    chain = {"avx2", "avx-128"};
    every = {"avx2", "avx-128", "sse2"};
  } else if (cpu_reports({"avx"})) {
    chain = {"avx-128"};
    every = {"avx-128", "sse2"};
  } else {
    chain = every = {"sse2"};
  }
#elif defined(__aarch64__)
  min_blocks = des_alg::bitslice_tuning::min_blocks_neon;
  if (cpu_reports({"sha3"})) {
    chain = {"neon-sha3"};
    every = {"neon-sha3", "neon"};
  } else {
    chain = every = {"neon"};
  }
#else
  GTEST_SKIP() << "no vector variants on this instruction set";
#endif
  EXPECT_EQ(names(des_alg::dispatch_chain()), chain);
  EXPECT_EQ(names(des_alg::cpu_variants()), every);
  EXPECT_EQ(des_alg::dispatch_chain_min_blocks(), min_blocks);
}

} // namespace
