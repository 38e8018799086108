// The bitsliced transform against the table path: the S-box circuits on all 64 inputs against
// the standard's tables; every variant, mask path and chain this CPU runs on random keys and
// data in both directions; and the engine's schedule on every derivation path against the
// literal derivation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/generated/sbox_circuits.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/common/backend.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/table_path/block_transform.hpp"
#include "cipher/tables/des_tables.hpp"
#include "des_alg.h"
#include "support/reference_derivation.hpp"

namespace {

// Three-input functions out of gates, for checking the ternary circuits on 64-bit lanes.
struct Gates {
  // T is a truth table: bit v of T is the output for the inputs whose bits, a first and c last,
  // spell v. The result is the OR of the terms for the set bits. T = 0x96 has bits 1, 2, 4 and 7
  // set, the values of v with an odd number of ones, so it gives a ^ b ^ c.
  template <unsigned T>
  static std::uint64_t ternary(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t r = 0;
    for (unsigned v = 0; v < 8; ++v) {
      if ((T >> v) & 1U) {
        // The term is one exactly in the lanes whose inputs spell v: for v = 5 it is a & ~b & c.
        r |= ((v & 4U) != 0 ? a : ~a) & ((v & 2U) != 0 ? b : ~b) & ((v & 1U) != 0 ? c : ~c);
      }
    }
    return r;
  }
};

// The SHA3 form's operations (NEON's BSL, EOR3 and BCAX) on 64-bit lanes.
struct Sha3 {
  // The selector comes first: a lane takes b where s is 1 and c where s is 0.
  static std::uint64_t select(std::uint64_t s, std::uint64_t b, std::uint64_t c) {
    return (b & s) | (c & ~s);
  }
  static std::uint64_t xor3(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return a ^ b ^ c; }
  // The third operand is the one complemented, so swapping b and c would change the result.
  static std::uint64_t bcax(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return a ^ (b & ~c);
  }
};

using Circuit = void (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                         std::uint64_t, std::uint64_t&, std::uint64_t&, std::uint64_t&,
                         std::uint64_t&);

// The eight S-boxes of `Form` on 64-bit lanes.
template <des_alg::CircuitForm Form, typename Ops, unsigned... n>
std::vector<Circuit> circuits_of(std::integer_sequence<unsigned, n...>) {
  return {des_alg::circuits::sbox<n + 1, Form, std::uint64_t, Ops>...};
}

TEST(SboxCircuits, EveryInputOfEveryBoxInEveryForm) {
  using des_alg::CircuitForm;
  constexpr auto eight = std::make_integer_sequence<unsigned, 8>{};
  const std::pair<CircuitForm, std::vector<Circuit>> forms[] = {
      {CircuitForm::gates, circuits_of<CircuitForm::gates, void>(eight)},
      {CircuitForm::ternary, circuits_of<CircuitForm::ternary, Gates>(eight)},
      {CircuitForm::sha3, circuits_of<CircuitForm::sha3, Sha3>(eight)}};
  // Lane v of input a_j carries bit 5 - j of v: all 64 inputs at once.
  std::uint64_t a[6] = {};
  for (unsigned v = 0; v < 64; ++v) {
    for (unsigned j = 0; j < 6; ++j) {
      a[j] |= std::uint64_t{(v >> (5 - j)) & 1U} << v;
    }
  }
  for (const auto& [form, circuits] : forms) {
    const unsigned char* complemented = des_alg::complemented_outputs_of(form);
    for (unsigned k = 0; k < 8; ++k) {
      std::uint64_t y[4];
      circuits[k](a[0], a[1], a[2], a[3], a[4], a[5], y[0], y[1], y[2], y[3]);
      for (unsigned v = 0; v < 64; ++v) {
        const unsigned want =
            des_alg::s_boxes[k][((v >> 4) & 2U) | (v & 1U)][(v >> 1) & 15U] ^ complemented[k];
        const unsigned got = unsigned((y[0] >> v) & 1U) << 3 | unsigned((y[1] >> v) & 1U) << 2 |
                             unsigned((y[2] >> v) & 1U) << 1 | unsigned((y[3] >> v) & 1U);
        ASSERT_EQ(got, want) << "S-box " << k + 1 << " input " << v << " in form "
                             << static_cast<int>(form);
      }
    }
  }
}

// The table path on one block, for comparison.
void table_path(const unsigned char* key, bool decrypt, unsigned char* data, std::size_t blocks) {
  unsigned long schedule[32];
  // The direction lies wholly in the order of the schedule, so the same transform below serves
  // both.
  des_alg::derive_schedule(key, decrypt ? SCHEDULE_DECRYPT : SCHEDULE_ENCRYPT, schedule);
  for (std::size_t i = 0; i < blocks; ++i) {
    des_alg::Halves h[1] = {des_alg::load_block(data + 8 * i)};
    des_alg::des_transform(h, schedule);
    des_alg::store_block(h[0], data + 8 * i);
  }
}

// Every mask path the CPU runs (each in a record that is this CPU's but for it), by name.
std::vector<des_alg::Backend> mask_records() {
  std::vector<des_alg::Backend> records;
  for (const auto& p : des_alg::mask_paths) {
    if (des_alg::runs(p, des_alg::cpu_features())) {
      des_alg::Backend b = des_alg::backend();
      b.masks = p.path;
      records.push_back(b);
    }
  }
  return records;
}

// Every variant the CPU runs, with masks from every mask path it runs, against the table path.
TEST(Bitslice, EveryRunnableVariantMatchesTheTablePath) {
  std::mt19937_64 rng(10);
  int runs = 0;
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v; ++v) {
    const des_alg::BitsliceVariant& variant = **v;
    if (!des_alg::runs_on_this_cpu(variant)) {
      continue;
    }
    for (const des_alg::Backend& record : mask_records()) {
      const char* masks_name = des_alg::name_of(des_alg::mask_paths, record.masks);
      for (int trial = 0; trial < 12; ++trial) {
        unsigned char key[8];
        const std::uint64_t k = rng();
        std::memcpy(key, &k, 8);
        const bool decrypt = (trial & 1) != 0;
        const std::size_t batches = 1 + static_cast<std::size_t>(trial % 3);
        std::vector<unsigned char> data(8 * variant.blocks_per_batch * batches);
        for (auto& b : data) {
          b = static_cast<unsigned char>(rng());
        }
        auto want = data;
        table_path(key, decrypt, want.data(), want.size() / 8);
        des_alg::RoundKeyMasks masks;
        des_alg::make_round_key_masks(record, key, decrypt, variant.form, masks);
        variant.run(masks, data.data(), batches);
        ASSERT_EQ(data, want) << variant.name << " with " << masks_name << " masks"
                              << (decrypt ? " decrypt" : " encrypt");
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 0);
}

// Every chain the CPU runs, through the engine's walk (whole batches down the chain, the rest
// padded), at lengths around its batches, against the table path.
TEST(Bitslice, EveryRunnableChainMatchesTheTablePath) {
  std::mt19937_64 rng(12);
  for (const auto& p : des_alg::chain_paths) {
    if (!des_alg::runs(p, des_alg::cpu_features())) {
      continue;
    }
    des_alg::Backend record = des_alg::backend();
    record.chain = p.path;
    const std::size_t widest = des_alg::chain_of(p.path)[0]->blocks_per_batch;
    for (const std::size_t count :
         {des_alg::chain_min_blocks(p.path), std::size_t{128}, std::size_t{129}, widest - 1, widest,
          widest + 127, 2 * widest + 200}) {
      unsigned char key[8];
      const std::uint64_t k = rng();
      std::memcpy(key, &k, 8);
      const bool decrypt = (count & 1) != 0;
      std::vector<unsigned char> data(8 * count);
      for (auto& b : data) {
        b = static_cast<unsigned char>(rng());
      }
      auto want = data;
      table_path(key, decrypt, want.data(), count);
      des_alg::run_engine(record, key, decrypt, data.data(), count);
      ASSERT_EQ(data, want) << p.name << ": " << count << (decrypt ? " decrypt" : " encrypt");
    }
  }
}
// The round-key masks are made once per call for the whole chain, so its variants' circuits must
// return the same outputs complemented.
#if defined(__aarch64__)
// The SHA3 variant runs exactly where the kernel reports the extension (qemu's default CPU
// model has it, a Cortex-A76 model has not: the arm64 jobs run both).
TEST(Bitslice, Arm64ChainTakesSha3WhereTheCpuHasIt) {
  const bool sha3 = (getauxval(AT_HWCAP) & HWCAP_SHA3) != 0;
  EXPECT_STREQ(des_alg::chain_of(des_alg::backend().chain)[0]->name, sha3 ? "neon-sha3" : "neon");
}
#endif

TEST(Bitslice, EveryChainsVariantsShareTheirComplementedOutputs) {
  for (const auto& p : des_alg::chain_paths) {
    const des_alg::BitsliceVariant* const* chain = des_alg::chain_of(p.path);
    const unsigned char(&first)[8] = des_alg::complemented_outputs_of(chain[0]->form);
    for (const des_alg::BitsliceVariant* const* v = chain; *v != nullptr; ++v) {
      EXPECT_EQ(std::memcmp(des_alg::complemented_outputs_of((*v)->form), first, sizeof first), 0)
          << p.name << ": " << (*v)->name;
    }
  }
}

// The schedule the engine's runs derive, on every derivation path the CPU runs (the OR of
// key-bit images where the path is the tables), against the literal steps.
TEST(Bitslice, SecretIndependentScheduleIsTheDerivedOneOnEveryPath) {
  for (const auto& p : des_alg::derivation_paths) {
    if (!des_alg::runs(p, des_alg::cpu_features())) {
      continue;
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
      unsigned char key[8];
      const std::uint64_t k = rng();
      std::memcpy(key, &k, 8);
      unsigned long masked[32], reference[32];
      des_alg::secret_independent_decryption_schedule(p.path, key, masked);
      des_test::reference_derive(key, SCHEDULE_DECRYPT, reference);
      ASSERT_EQ(std::memcmp(masked, reference, sizeof masked), 0)
          << p.name << ": " << std::hex << k;
    }
  }
}

} // namespace
