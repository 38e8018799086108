// The library beside libcrypto and nettle, in one process. Each case has the contenders as
// separate benchmarks; repetitions are interleaved at random and the summary at the end quotes
// ratios of medians (higher is better for this library).
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "des_alg.h"
#include "nettle_peer.hpp"
#include "support/reference_derivation.hpp"

namespace {

constexpr std::size_t key_count = 64; // keys rotate so every call sets a fresh key
// 1 MiB is 131072 blocks of 8 bytes. The summary divides by that number written out, so a change
// here has to be carried into Finalize as well.
constexpr std::size_t bulk_bytes = std::size_t{1} << 20;

// The table is built on first use from a fixed seed, so every contender and every run works
// through the same keys. The static's initialisation is thread-safe by the language rules, which
// matters because the threaded cases may arrive here together.
const std::array<std::array<unsigned char, 8>, key_count>& keys() {
  static const auto k = [] {
    std::array<std::array<unsigned char, 8>, key_count> out{};
    std::mt19937_64 rng(42);
    for (auto& key : out) {
      for (auto& b : key) {
        // One draw per byte, keeping its low 8 bits. DES parity bits are not adjusted, which is
        // why the libcrypto cases use the unchecked key setter.
        b = static_cast<unsigned char>(rng());
      }
    }
    return out;
  }();
  return k;
}

unsigned char* key_at(std::size_t i) {
  // The cast is there because the C interfaces take non-const pointers. The table itself is const,
  // so a callee must not write through this pointer. The index wraps: 64 gives key 0 again.
  return const_cast<unsigned char*>(keys()[i % key_count].data());
}

void set_blocks(benchmark::State& state, std::size_t blocks_per_iteration) {
  // One item is one block. In the 1-block cases items per second is therefore calls per second,
  // which the thread table in the summary relies on.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks_per_iteration));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blocks_per_iteration * 8));
}

// --- bulk: 1 MiB, one key ---------------------------------------------------------------------

void bulk_ours(benchmark::State& state) {
  std::vector<unsigned char> buf(bulk_bytes, 0x5a);
  for (auto _ : state) {
    // The buffer is encrypted in place, so each iteration works on the previous one's output. Key
    // setup is inside the timed loop here and outside it for the two peers; spread over 131072
    // blocks it weighs little.
    des_enc(key_at(0), buf.data(), static_cast<int>(bulk_bytes / 8));
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, bulk_bytes / 8);
}

void bulk_libcrypto(benchmark::State& state) {
  std::vector<unsigned char> buf(bulk_bytes, 0x5a);
  DES_key_schedule ks;
  // The schedule is made once, before timing starts, so the loop measures block encryption alone.
  DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key_at(0)), &ks);
  for (auto _ : state) {
    for (std::size_t i = 0; i < bulk_bytes; i += 8) {
      auto* b = reinterpret_cast<DES_cblock*>(buf.data() + i);
      // Input and output are the same block, matching the in-place call of the other contenders.
      DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, bulk_bytes / 8);
}

void bulk_nettle(benchmark::State& state) {
  std::vector<unsigned char> buf(bulk_bytes, 0x5a);
  nettle_peer::Context ctx;
  nettle_peer::set_key(ctx, key_at(0));
  for (auto _ : state) {
    nettle_peer::encrypt(ctx, bulk_bytes, buf.data(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, bulk_bytes / 8);
}

// --- whole calls with a fresh key: key setup plus N blocks ---------------------------------------

void call_ours(benchmark::State& state) {
  const auto blocks = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> buf(8 * blocks, 0x5a);
  // Threads start 7 keys apart: thread 3 begins at key 21, and thread 7 at key 49. Eight threads
  // advancing at a similar pace thus hold different keys at a given moment.
  std::size_t k = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    des_enc(key_at(k++), buf.data(), static_cast<int>(blocks));
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, blocks);
}

// Every thread with the same key, which the register then holds throughout.
void call_ours_shared_key(benchmark::State& state) {
  const auto blocks = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> buf(8 * blocks, 0x5a);
  for (auto _ : state) {
    des_enc(key_at(3), buf.data(), static_cast<int>(blocks));
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, blocks);
}

void call_libcrypto(benchmark::State& state) {
  const auto blocks = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> buf(8 * blocks, 0x5a);
  std::size_t k = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    DES_key_schedule ks;
    // Key setup belongs inside the loop here, because a whole call is what is being compared: one
    // setup plus N blocks.
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key_at(k++)), &ks);
    for (std::size_t i = 0; i < blocks; ++i) {
      auto* b = reinterpret_cast<DES_cblock*>(buf.data() + 8 * i);
      DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, blocks);
}

void call_nettle(benchmark::State& state) {
  const auto blocks = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> buf(8 * blocks, 0x5a);
  // This case is registered without threads, so starting at key 0 gives the same key sequence as
  // the other two contenders in their single-threaded runs.
  std::size_t k = 0;
  for (auto _ : state) {
    nettle_peer::Context ctx;
    nettle_peer::set_key(ctx, key_at(k++));
    nettle_peer::encrypt(ctx, 8 * blocks, buf.data(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  set_blocks(state, blocks);
}

// --- key setup alone, one direction
// ---------------------------------------------------------------

void setkey_ours(benchmark::State& state) {
  std::size_t k = 0;
  for (auto _ : state) {
    // There is no output to hand to DoNotOptimize, since deskey leaves its result in the library's
    // key register.
    deskey(key_at(k++), SCHEDULE_ENCRYPT);
  }
}

void setkey_reference(benchmark::State& state) {
  std::size_t k = 0;
  // The reference writes to a local array of 32 words and not to the register, so the array has to
  // be marked as used or the work could be dropped.
  unsigned long schedule[32];
  for (auto _ : state) {
    des_test::reference_derive(key_at(k++), SCHEDULE_ENCRYPT, schedule);
    benchmark::DoNotOptimize(schedule);
  }
}

void setkey_libcrypto(benchmark::State& state) {
  std::size_t k = 0;
  DES_key_schedule ks;
  for (auto _ : state) {
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key_at(k++)), &ks);
    benchmark::DoNotOptimize(&ks);
  }
}

void setkey_nettle(benchmark::State& state) {
  std::size_t k = 0;
  nettle_peer::Context ctx;
  for (auto _ : state) {
    nettle_peer::set_key(ctx, key_at(k++));
    benchmark::DoNotOptimize(&ctx);
  }
}

// --- the key register alone ---------------------------------------------------------------------

void des_register(benchmark::State& state) {
  // des takes its schedule from the register, and earlier benchmarks in this process leave their
  // own there, so the key is set before the loop.
  deskey(key_at(1), SCHEDULE_ENCRYPT);
  unsigned char block[8] = {};
  for (auto _ : state) {
    // Each output is the next input. The calls form a dependency chain and cannot overlap in the
    // processor, so the time is the latency of one block.
    des(block, block);
    benchmark::DoNotOptimize(block);
  }
}

void cpkey_register(benchmark::State& state) {
  deskey(key_at(1), SCHEDULE_ENCRYPT); // a derived schedule, whatever ran before
  unsigned long into[32];
  for (auto _ : state) {
    cpkey(into);
    benchmark::DoNotOptimize(into);
  }
}

// A schedule no key derives, which the register keeps whole.
void usekey_register(benchmark::State& state) {
  // The remaining 29 words are zero.
  unsigned long from[32] = {1, 2, 3};
  for (auto _ : state) {
    usekey(from);
    benchmark::DoNotOptimize(from);
  }
}

// A key's two saved schedules loaded by turns, each followed by a block (the register's own
// use: save both schedules once, switch before each des).
void usekey_des_register(benchmark::State& state) {
  unsigned long saved[2][32];
  deskey(key_at(2), SCHEDULE_ENCRYPT);
  // The copy has to be taken before the next deskey, which overwrites the register with the other
  // direction.
  cpkey(saved[0]);
  deskey(key_at(2), SCHEDULE_DECRYPT);
  cpkey(saved[1]);
  unsigned char block[8] = {};
  std::size_t i = 0;
  for (auto _ : state) {
    // Even iterations load the encryption schedule and odd ones the decryption schedule. The zero
    // block is encrypted at iteration 0 and decrypted back to zero at iteration 1.
    usekey(saved[i++ & 1]);
    des(block, block);
    benchmark::DoNotOptimize(block);
  }
}

// --- the summary ---------------------------------------------------------------------------------

class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class prints the usual console lines first; the loop below only collects figures
    // for the summary.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Medians exist only when a benchmark is repeated. With a single repetition nothing is
      // collected, and the summary shows its headings without rows.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        std::string name = r.benchmark_name();
        // The suffix is cut so that the key equals the registered name: "call_ours/8_median"
        // becomes "call_ours/8", the form Finalize looks up.
        name = name.substr(0, name.rfind("_median"));
        ns_[name] = r.GetAdjustedRealTime(); // ns per iteration (all benchmarks use ns)
        const auto it = r.counters.find("items_per_second");
        // Cases that never call set_blocks, such as the key setups, have no such counter and are
        // stored by time only.
        if (it != r.counters.end()) {
          items_per_second_[name] = it->second.value;
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSummary (medians; ratio = peer time / our time, higher is better)\n");
    std::printf("%-44s %12s %12s %8s\n", "case", "ours", "peer", "ratio");
    // The last argument turns time per iteration into time per block: an iteration of 1310720 ns
    // prints as 10.0.
    ratio("des_enc 1 MiB vs libcrypto (ns/block)", "bulk_ours", "bulk_libcrypto", 131072);
    ratio("des_enc 1 MiB vs nettle (ns/block)", "bulk_ours", "bulk_nettle", 131072);
    // These strings must match the Arg values registered in main. A length missing there loses its
    // row without any message.
    for (const char* n : {"1", "8", "128"}) {
      ratio(std::string("call, ") + n + " blocks, vs libcrypto (ns/call)",
            std::string("call_ours/") + n, std::string("call_libcrypto/") + n, 1);
      ratio(std::string("call, ") + n + " blocks, vs nettle (ns/call)",
            std::string("call_ours/") + n, std::string("call_nettle/") + n, 1);
    }
    ratio("deskey vs literal reference (ns)", "setkey_ours", "setkey_reference", 1);
    ratio("deskey vs libcrypto key setup (ns)", "setkey_ours", "setkey_libcrypto", 1);
    ratio("deskey vs nettle key setup (ns)", "setkey_ours", "setkey_nettle", 1);
    // Threads: aggregate 1-block calls (each a key setup and a block) against libcrypto doing the
    // same work on as many threads; distinct keys, then one key shared by every thread.
    if (items_per_second_.count(threads_case("call_libcrypto", 1)) != 0) {
      std::printf(
          "\n1-block calls from N threads, aggregate Mcalls/s (ratio = ours / libcrypto)\n");
      std::printf("%-8s %12s %12s %8s %14s %8s\n", "threads", "ours", "libcrypto", "ratio",
                  "ours, 1 key", "ratio");
      for (const int n : thread_counts) {
        // Indexing a map inserts 0 for an absent name, so a case removed by a filter reads as 0
        // here and is printed as 0.00.
        const double ours = items_per_second_[threads_case("call_ours", n)];
        const double shared = items_per_second_[threads_case("call_ours_shared_key", n)];
        const double peer = items_per_second_[threads_case("call_libcrypto", n)];
        // Skips thread counts for which libcrypto has no figure, which would otherwise be a
        // division by zero.
        if (peer > 0) {
          std::printf("%-8d %12.2f %12.2f %7.2fx %14.2f %7.2fx\n", n, ours / 1e6, peer / 1e6,
                      ours / peer, shared / 1e6, shared / peer);
        }
      }
    }
  }

  // Has to agree with ThreadRange(1, 8) in main, which doubles from 1 to 8.
  static constexpr int thread_counts[] = {1, 2, 4, 8};
  static std::string threads_case(const std::string& name, int n) {
    // Rebuilds the library's own naming, for example "call_ours/1/real_time/threads:4". The
    // real_time part picks out the wall-clock registrations, not the plain call_ours/1.
    return name + "/1/real_time/threads:" + std::to_string(n);
  }

private:
  void ratio(const std::string& label, const std::string& ours, const std::string& peer,
             double per) {
    // Either side may have been filtered out on the command line. The row is then left out, and
    // the lookups below never insert an empty entry.
    if (ns_.count(ours) == 0 || ns_.count(peer) == 0) {
      return;
    }
    // The divisor applies to the two printed times and cancels in the ratio: 100 ns for ours and
    // 250 ns for the peer give 2.50x.
    std::printf("%-44s %12.1f %12.1f %7.2fx\n", label.c_str(), ns_[ours] / per, ns_[peer] / per,
                ns_[peer] / ns_[ours]);
  }
  std::map<std::string, double> ns_;
  std::map<std::string, double> items_per_second_;
};

} // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions and medians by default; any --benchmark_* flag overrides these.
  std::vector<char*> args(argv, argv + argc);
  // These are named strings because args holds plain char pointers into them, and they have to
  // live until Initialize has parsed the flags.
  std::string reps = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string min_time = "--benchmark_min_time=0.05";
  // The defaults go after the program name and before the user's flags. Flags are parsed in order,
  // so a later one from the user wins.
  args.insert(args.begin() + 1,
              {reps.data(), interleave.data(), aggregates.data(), min_time.data()});
  // Taken after the insertion, so that the count includes the four defaults.
  int n = static_cast<int>(args.size());

  benchmark::RegisterBenchmark("bulk_ours", bulk_ours);
  benchmark::RegisterBenchmark("bulk_libcrypto", bulk_libcrypto);
  benchmark::RegisterBenchmark("bulk_nettle", bulk_nettle);
  for (const auto& [name, fn] :
       {std::pair{"call_ours", call_ours}, std::pair{"call_libcrypto", call_libcrypto},
        std::pair{"call_nettle", call_nettle}}) {
    // Registers call_ours/1, call_ours/8 and call_ours/128, and the same for the peers.
    benchmark::RegisterBenchmark(name, fn)->Arg(1)->Arg(8)->Arg(128);
  }
  benchmark::RegisterBenchmark("setkey_ours", setkey_ours);
  benchmark::RegisterBenchmark("setkey_reference", setkey_reference);
  benchmark::RegisterBenchmark("setkey_libcrypto", setkey_libcrypto);
  benchmark::RegisterBenchmark("setkey_nettle", setkey_nettle);
  benchmark::RegisterBenchmark("des_register", des_register);
  benchmark::RegisterBenchmark("cpkey_register", cpkey_register);
  benchmark::RegisterBenchmark("usekey_register", usekey_register);
  benchmark::RegisterBenchmark("usekey_des_register", usekey_des_register);
  for (const auto& [name, fn] :
       {std::pair{"call_ours", call_ours}, std::pair{"call_ours_shared_key", call_ours_shared_key},
        std::pair{"call_libcrypto", call_libcrypto}}) {
    // Wall-clock time is used because the summary wants the combined rate of all threads.
    benchmark::RegisterBenchmark(name, fn)->Arg(1)->UseRealTime()->ThreadRange(1, 8);
  }

  // Initialize removes the flags it recognises and lowers n, so whatever is left for the next
  // check is unknown.
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
    return 2; // libbenchmark has said which
  }
  // Debian's libbenchmark is a debug build and says so ("Library was built as DEBUG"): that is
  // the harness; the code it times is built with -O2.
  std::printf("(libbenchmark's DEBUG notice concerns the harness, not the code it times)\n");
  SummaryReporter reporter;
  // Passing the reporter replaces the default console output, and its Finalize prints the summary
  // after the last run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
