// What the library's CPU probe reports, against the compiler's own view of the CPU (libgcc's CPU
// model, which the library itself must not use) or the kernel's; what the backend record picks
// for each class of CPU (a table of feature words), and for this CPU from that outside view: a
// dispatcher that silently falls back to a narrower path fails here, not in a benchmark.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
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
#include "cipher/common/backend.hpp"
#include "cipher/common/compiler.hpp"
#include "cipher/common/cpu_features.hpp"
#include "cipher/run_path.hpp"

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

// First callers racing on an unknown word and record all get the whole answer, and it stays.
TEST(Dispatch, RacingFirstCallsAllComputeTheSameWordAndRecord) {
  const std::uint64_t want = des_alg::cpu_features();
  const des_alg::Backend record = des_alg::backend();
  std::uint64_t want_record = 0;
  std::memcpy(&want_record, &record, sizeof record);
  for (int round = 0; round < 20; ++round) {
    des_alg::cpu_detail::feature_word.store(des_alg::cpu_features_unknown);
    des_alg::backend_detail::record.store(des_alg::backend_unknown);
    std::atomic<int> ready{0};
    constexpr int threads = 8;
    std::vector<std::uint64_t> got(threads), got_record(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) {
          std::this_thread::yield();
        }
        const des_alg::Backend b = des_alg::backend(); // racing the feature word too
        std::memcpy(&got_record[static_cast<std::size_t>(t)], &b, sizeof b);
        got[static_cast<std::size_t>(t)] = des_alg::cpu_features();
      });
    }
    for (std::thread& t : pool) {
      t.join();
    }
    for (int t = 0; t < threads; ++t) {
      ASSERT_EQ(got[static_cast<std::size_t>(t)], want) << "thread " << t;
      ASSERT_EQ(got_record[static_cast<std::size_t>(t)], want_record) << "thread " << t;
    }
    ASSERT_EQ(des_alg::cpu_detail::feature_word.load(), want);
    ASSERT_EQ(des_alg::backend_detail::record.load(), want_record);
  }
}

// What the record picks for a CPU with a given feature word, room by room: the widest path the
// word allows, falling back one class at a time. Words the probe can make (AVX-512 comes with
// AVX and AVX2 on every CPU that has it, but the record must not rely on that).
struct Expected {
  const char* cpu;
  std::uint64_t features;
  const char* derivation;
  const char* masks;
  const char* chain;
  const char* byte_slice;
  const char* scrub;
  const char* registers;
};

std::vector<std::string> record_names(const des_alg::Backend& b) {
  using namespace des_alg;
  return {name_of(derivation_paths, b.derivation), name_of(mask_paths, b.masks),
          name_of(chain_paths, b.chain),           name_of(byte_slice_paths, b.byte_slice),
          name_of(scrub_paths, b.scrub),           name_of(register_files, b.registers)};
}

std::vector<std::string> expected_names(const Expected& e) {
  return {e.derivation, e.masks, e.chain, e.byte_slice, e.scrub, e.registers};
}

#if defined(__x86_64__)
constexpr const char* bit_shuffle = "avx512-bitalg";
constexpr const char* byte_planes = "avx512-vbmi-gfni";
constexpr const char* avx2_planes = "avx2";
constexpr const char* wide_scrub = "avx";
std::vector<Expected> record_cases() {
  using namespace des_alg;
  constexpr std::uint64_t avx2 = cpu_avx | cpu_avx2;
  constexpr std::uint64_t skylake_x = avx2 | cpu_avx512f | cpu_avx512vl | cpu_avx512bw;
  constexpr std::uint64_t zen4 = skylake_x | cpu_avx512vbmi | cpu_avx512bitalg | cpu_gfni;
  return {
      {"SSE2 only", 0, "tables", "key-bits", "sse2", "none", "sse2", "sse2"},
      {"GFNI without AVX", cpu_gfni, "tables", "key-bits", "sse2", "none", "sse2", "sse2"},
      {"AVX", cpu_avx, "tables", "key-bits", "avx", "none", wide_scrub, "avx"},
      {"AVX2", avx2, "avx2", "avx2", "avx2", avx2_planes, wide_scrub, "avx"},
      {"AVX2 with GFNI", avx2 | cpu_gfni, "avx2", "avx2", "avx2", avx2_planes, wide_scrub, "avx"},
      {"AVX-512F alone", avx2 | cpu_avx512f, "avx2", "avx2", "avx512f", avx2_planes, wide_scrub,
       "avx512"},
      {"AVX-512 F, VL, BW", skylake_x, "avx2", "avx2", "avx512vl", avx2_planes, wide_scrub,
       "avx512"},
      {"AVX-512 with BITALG", skylake_x | cpu_avx512bitalg, bit_shuffle, "avx2", "avx512vl",
       avx2_planes, wide_scrub, "avx512"},
      {"AVX-512 with VBMI, no GFNI", skylake_x | cpu_avx512vbmi, "avx2", "avx2", "avx512vl",
       avx2_planes, wide_scrub, "avx512"},
      {"AVX-512 with VBMI, BITALG, GFNI", zen4, bit_shuffle, "avx2", "avx512vl", byte_planes,
       wide_scrub, "avx512"},
      {"the same without VL", zen4 & ~cpu_avx512vl, bit_shuffle, "avx2", "avx512f", avx2_planes,
       wide_scrub, "avx512"},
  };
}
#elif defined(__aarch64__)
std::vector<Expected> record_cases() {
  return {
      {"NEON", 0, "neon", "neon", "neon", "neon", "neon", "neon"},
      {"NEON with SHA3", des_alg::cpu_sha3, "neon", "neon", "neon-sha3", "neon", "neon", "neon"}};
}
#else
std::vector<Expected> record_cases() { return {}; }
#endif

TEST(Dispatch, RecordPicksTheWidestPathEachFeatureWordAllows) {
  for (const Expected& e : record_cases()) {
    EXPECT_EQ(record_names(des_alg::backend_for(e.features)), expected_names(e)) << e.cpu;
  }
}

// Which path each run length takes on a CPU class: the first length of each stretch, and the
// path it keeps up to the next.
TEST(Dispatch, RunLengthsTakeThePathsOfTheirCpuClass) {
  using des_alg::RunPath;
  struct Stretch {
    std::size_t from;
    RunPath path;
  };
  struct Case {
    const char* cpu;
    std::uint64_t features;
    std::vector<Stretch> stretches;
  };
  std::vector<Case> cases;
#if defined(__x86_64__)
  using namespace des_alg;
  constexpr std::uint64_t avx2 = cpu_avx | cpu_avx2;
  constexpr std::uint64_t zen4 = avx2 | cpu_avx512f | cpu_avx512vl | cpu_avx512bw | cpu_avx512vbmi |
                                 cpu_avx512bitalg | cpu_gfni;
  cases = {
      {"SSE2 only", 0, {{1, RunPath::table}, {32, RunPath::engine}}},
      {"AVX2", avx2, {{1, RunPath::table}, {6, RunPath::byte_planes}, {97, RunPath::engine}}},
#ifndef DES_ALG_MEMORY_SANITIZED
      {"AVX-512 with VBMI, BITALG, GFNI",
       zen4,
       {{1, RunPath::table}, {6, RunPath::byte_planes}, {128, RunPath::engine}}},
#endif
  };
#elif defined(__aarch64__)
  cases = {{"NEON", 0, {{1, RunPath::table}, {32, RunPath::byte_planes}, {80, RunPath::engine}}}};
#endif
  for (const Case& c : cases) {
    const des_alg::Backend b = des_alg::backend_for(c.features);
    for (std::size_t i = 0; i < c.stretches.size(); ++i) {
      const std::size_t to = i + 1 < c.stretches.size() ? c.stretches[i + 1].from : 1000;
      for (std::size_t n = c.stretches[i].from; n < to; ++n) {
        ASSERT_EQ(des_alg::run_path(b, n), c.stretches[i].path) << c.cpu << ", " << n << " blocks";
      }
    }
  }
}

// This CPU's record is the one for the features the outside view reports.
TEST(Dispatch, ThisCpusRecordIsTheOutsideViewsRecord) {
  std::uint64_t outside = 0;
  for (const Feature& f : features()) {
    outside |= f.cpu_has ? f.bit : 0;
  }
  const std::vector<std::string> got = record_names(des_alg::backend());
  EXPECT_EQ(got, record_names(des_alg::backend_for(outside)));
  std::string line;
  for (const std::string& n : got) {
    line += " " + n;
  }
  std::printf("record (derivation, masks, chain, byte planes, scrub, registers):%s\n",
              line.c_str());
}

std::vector<std::string> names(const des_alg::BitsliceVariant* const* list) {
  std::vector<std::string> n;
  for (; *list != nullptr; ++list) {
    n.emplace_back((*list)->name);
  }
  return n;
}

// Each chain, its threshold, and which variants the CPU runs, from the outside view.
TEST(Dispatch, ChainsAndVariantsAreTheCpuClasses) {
  using List = std::vector<std::string>;
  struct Case {
    des_alg::ChainPath path;
    List chain;
    std::size_t min_blocks;
  };
  std::vector<Case> cases;
  List runnable;
#if defined(__x86_64__)
  using des_alg::ChainPath;
  constexpr std::size_t sse2 = des_alg::bitslice_tuning::min_blocks_sse2;
  cases = {{ChainPath::avx512vl,
            {"avx512", "avx512vl-256", "avx512vl-128"},
            des_alg::bitslice_tuning::min_blocks_avx512vl},
           {ChainPath::avx512f, {"avx512", "avx2", "avx-128"}, sse2},
           {ChainPath::avx2, {"avx2", "avx-128"}, sse2},
           {ChainPath::avx, {"avx-128"}, sse2},
           {ChainPath::sse2, {"sse2"}, sse2}};
  const std::pair<const char*, std::vector<const char*>> needs[] = {
      {"avx512", {"avx512f"}},
      {"avx512vl-256", {"avx512f", "avx512vl"}},
      {"avx512vl-128", {"avx512f", "avx512vl"}},
      {"avx2", {"avx2"}},
      {"avx-128", {"avx"}},
      {"sse2", {}}};
  for (const auto& [name, sets] : needs) {
    bool all = true;
    for (const char* set : sets) {
      all = all && cpu_reports({set});
    }
    if (all) {
      runnable.emplace_back(name);
    }
  }
#elif defined(__aarch64__)
  cases = {
      {des_alg::ChainPath::neon_sha3, {"neon-sha3"}, des_alg::bitslice_tuning::min_blocks_neon},
      {des_alg::ChainPath::neon, {"neon"}, des_alg::bitslice_tuning::min_blocks_neon}};
  runnable = cpu_reports({"sha3"}) ? List{"neon-sha3", "neon"} : List{"neon"};
#else
  GTEST_SKIP() << "no vector variants on this instruction set";
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(names(des_alg::chain_of(c.path)), c.chain);
    EXPECT_EQ(des_alg::chain_min_blocks(c.path), c.min_blocks);
  }
  List runs;
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v != nullptr; ++v) {
    if (des_alg::runs_on_this_cpu(**v)) {
      runs.emplace_back((*v)->name);
    }
  }
  EXPECT_EQ(runs, runnable);
}

} // namespace
