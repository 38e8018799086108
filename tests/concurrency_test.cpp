// Many threads at once: ECB callers, on the table path and the engine alike, must always get
// libcrypto's answers (their schedules are private), while other threads hammer the shared
// register; whatever des and cpkey see must be one whole schedule that some thread wrote, never
// a mix of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "des_alg.h"
#include "support/schedule.hpp"
#include "support/vectors.hpp"

namespace {

using des_test::Schedule;

TEST(Concurrency, EcbCallersStayCorrectWhileTheRegisterIsHammered) {
  const auto vectors = des_test::read_vectors("libcrypto-ecb-vectors.txt");
  ASSERT_FALSE(vectors.empty());

  // Keys the register threads use; with the ECB callers' keys they make up every schedule that
  // the register may hold during the run.
  std::mt19937_64 rng(99);
  std::vector<std::array<unsigned char, 8>> noise_keys(6);
  for (auto& k : noise_keys) {
    for (auto& b : k) {
      b = static_cast<unsigned char>(rng());
    }
  }
  std::vector<Schedule> noise_schedules;
  std::set<Schedule> legal;
  for (auto& k : noise_keys) {
    for (const short dir : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
      noise_schedules.push_back(des_test::schedule_of(k.data(), dir));
      legal.insert(noise_schedules.back());
    }
  }
  for (const auto& v : vectors) {
    legal.insert(des_test::schedule_of(v.key.data(), SCHEDULE_DECRYPT));
  }
  // des on a fixed block: the outputs of every legal schedule.
  unsigned char probe[8] = {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
  std::set<std::vector<unsigned char>> legal_outputs;
  for (Schedule s : legal) {
    std::vector<unsigned char> out(8);
    usekey(s.data());
    des(probe, out.data());
    legal_outputs.insert(out);
  }

  std::atomic<int> wrong_ecb{0}, torn_register{0}, torn_des{0};
  std::atomic<bool> ecb_done{false};
  std::vector<std::thread> threads;
  constexpr int ecb_threads = 12;
  for (int t = 0; t < ecb_threads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char> buf;
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = static_cast<std::size_t>(t); i < vectors.size(); i += 3) {
          const auto& v = vectors[i];
          std::vector<unsigned char> key = v.key;
          buf = v.plain;
          const int blocks = static_cast<int>(buf.size() / 8);
          des_enc(key.data(), buf.data(), blocks);
          wrong_ecb += buf != v.cipher;
          des_dec(key.data(), buf.data(), blocks);
          wrong_ecb += buf != v.plain;
          // Every eighth vector also tiled to an engine length (ECB: each tile's ciphertext
          // is the vector's), around batch boundaries and the thresholds.
          if (i % 8 != 0) {
            continue;
          }
          const std::size_t tiles = (44 + 37 * (i % 11)) / static_cast<std::size_t>(blocks) + 1;
          std::vector<unsigned char> plain, cipher;
          for (std::size_t k = 0; k < tiles; ++k) {
            plain.insert(plain.end(), v.plain.begin(), v.plain.end());
            cipher.insert(cipher.end(), v.cipher.begin(), v.cipher.end());
          }
          buf = plain;
          des_enc(key.data(), buf.data(), static_cast<int>(buf.size() / 8));
          wrong_ecb += buf != cipher;
          des_dec(key.data(), buf.data(), static_cast<int>(buf.size() / 8));
          wrong_ecb += buf != plain;
        }
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 local(static_cast<unsigned>(t));
      while (!ecb_done.load()) {
        const std::size_t pick = local() % noise_keys.size();
        switch (local() % 4) {
        case 0:
          deskey(noise_keys[pick].data(), static_cast<short>(local() % 2));
          break;
        case 1: {
          Schedule s = noise_schedules[local() % noise_schedules.size()];
          usekey(s.data());
          break;
        }
        case 2: {
          Schedule s{};
          cpkey(s.data());
          torn_register += legal.count(s) == 0;
          break;
        }
        default: {
          std::vector<unsigned char> out(8);
          des(probe, out.data());
          torn_des += legal_outputs.count(out) == 0;
          break;
        }
        }
      }
    });
  }
  for (int t = 0; t < ecb_threads; ++t) {
    threads[static_cast<std::size_t>(t)].join();
  }
  ecb_done = true;
  for (std::size_t t = ecb_threads; t < threads.size(); ++t) {
    threads[t].join();
  }
  EXPECT_EQ(wrong_ecb.load(), 0);
  EXPECT_EQ(torn_register.load(), 0);
  EXPECT_EQ(torn_des.load(), 0);
}

} // namespace
