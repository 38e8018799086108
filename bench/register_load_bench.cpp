// One reader's latency while other threads write the key register back to back, what a writer
// stalled in a page fault on its source costs everyone else, and what writers that the
// scheduler runs only when nothing else wants a core (SCHED_IDLE) cost the normal ones. Prints
// medians and p99.9 of single calls (each timed alone with steady_clock, whose own cost is
// included), and worst calls.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "des_alg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Figures for single calls, in nanoseconds, with the clock's own cost included.
struct Latency {
  double median_ns;
  double p999_ns;
};

// What the background threads do in a loop; none starts no thread and gives the baseline.
enum class Load { none, usekey, des_enc_1 };
enum class Reader { cpkey, des };

// Starts the writers, times 200000 calls one by one on the calling thread, then stops and joins
// the writers before working out the figures.
Latency measure(Load load, int writers, Reader reader) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; load != Load::none && t < writers; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before this function returns.
    threads.emplace_back([&, t] {
      unsigned long words[32];
      for (std::size_t i = 0; i < 32; ++i) {
        // Each writer has its own words: thread 0 writes 0 to 31, thread 1 writes 977 to 1008.
        words[i] = static_cast<unsigned long>(t) * 977 + i;
      }
      unsigned char key[8] = {static_cast<unsigned char>(t), 1, 2, 3, 4, 5, 6, 7};
      unsigned char block[8] = {};
      // Relaxed order is enough, as the flag only ends the loop and publishes no other data.
      while (!stop.load(std::memory_order_relaxed)) {
        if (load == Load::usekey) {
          usekey(words);
        } else {
          des_enc(key, block, 1);
        }
      }
    });
  }
  // Gives the writers time to get going, so that the first samples are already taken under load.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  constexpr int samples = 200000;
  // Allocated in full beforehand, so no allocation disturbs the timed loop.
  std::vector<double> ns(samples);
  unsigned long into[32];
  unsigned char block[8] = {};
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    if (reader == Reader::cpkey) {
      cpkey(into);
    } else {
      des(block, block);
    }
    ns[static_cast<std::size_t>(i)] =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  stop = true;
  for (auto& th : threads) {
    th.join();
  }
  std::sort(ns.begin(), ns.end());
  // On the sorted samples these are indices 100000 and 199800, so 199 samples lie beyond the
  // second. The product is computed in int, which would overflow from about 2.15 million samples.
  return {ns[samples / 2], ns[samples * 999 / 1000]};
}

// These are globals because a signal handler receives no argument of the caller's choosing.
unsigned long* faulting = nullptr;
std::size_t page = 0;
std::atomic<bool> faulted{false};
std::atomic<bool> release{false};

// Runs on the thread that faulted and keeps it there, in the middle of its read, until release is
// set. It checks about once a millisecond.
void hold_fault(int, siginfo_t*, void*) {
  faulted = true;
  while (!release.load()) {
    const timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // Returning from the handler repeats the faulting read. The page must be readable by then, or
  // the same fault would come straight back.
  mprotect(faulting, page, PROT_READ | PROT_WRITE);
}

// Another thread's usekey + cpkey while a writer's source faults for `stall`.
void stalled_writer(std::chrono::milliseconds stall) {
  // page, the mapping and the handler must all be in place before the writer starts, since its
  // first read of the source uses them.
  page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  faulting = static_cast<unsigned long*>(
      mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  struct sigaction action = {};
  action.sa_sigaction = hold_fault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
  std::thread writer([] { usekey(faulting); });
  // Waits until the writer is inside the handler; otherwise the timed calls could run before the
  // stall begins.
  while (!faulted.load()) {
    std::this_thread::yield();
  }
  const auto fault_start = Clock::now();
  // A separate thread ends the stall, because this one may itself be held up in usekey and could
  // then never set release.
  std::thread releaser([&] {
    std::this_thread::sleep_until(fault_start + stall);
    release = true;
  });
  unsigned long mine[32], seen[32];
  for (std::size_t i = 0; i < 32; ++i) {
    mine[i] = 0xabc0 + i;
  }
  const auto start = Clock::now();
  usekey(mine);
  cpkey(seen);
  // A time close to the stall means these calls waited for the stalled writer; a time near zero
  // means they did not.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // False when cpkey returned anything but the words just written.
  const bool landed = std::memcmp(mine, seen, sizeof mine) == 0;
  releaser.join();
  writer.join();
  std::printf("%-58s %10.3f ms   its write %s\n",
              "usekey+cpkey while another writer's source faults for 2 s", ms,
              landed ? "landed" : "was dropped");
}

// The worst 1-block des_enc of 8 normal writers over one second, among 16 threads that only
// spin (outside the library) and, if `idle`, 4 more writers at SCHED_IDLE, which run only when a
// core has nothing else to do and can be preempted anywhere in a call.
double worst_normal_call_ms(bool idle) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The spinners compete for the cores, so that the writers are regularly preempted.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  for (int t = 0; idle && t < 4; ++t) {
    threads.emplace_back([&, t] {
      sched_param p = {};
      // SCHED_IDLE requires priority 0, which the zeroed parameter supplies.
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);
      // First bytes from 0x80 to 0x83 keep these keys apart from those of the normal writers,
      // which use 0 to 7.
      unsigned char key[8] = {static_cast<unsigned char>(0x80 + t), 1, 2, 3, 4, 5, 6, 7};
      unsigned char block[8] = {};
      while (!stop.load(std::memory_order_relaxed)) {
        des_enc(key, block, 1);
      }
    });
  }
  // One slot per thread, so no lock is needed; the slots are read only after the joins.
  std::vector<double> worst(8, 0.0);
  std::vector<std::thread> normal;
  const auto end = Clock::now() + std::chrono::seconds(1);
  for (int t = 0; t < 8; ++t) {
    normal.emplace_back([&, t] {
      unsigned char key[8] = {static_cast<unsigned char>(t), 1, 2, 3, 4, 5, 6, 7};
      unsigned char block[8] = {};
      // The deadline is checked between calls. A call that runs past it is still timed in full, so
      // a long stall at the end is not lost.
      while (Clock::now() < end) {
        const auto start = Clock::now();
        des_enc(key, block, 1);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worst[static_cast<std::size_t>(t)] = std::max(worst[static_cast<std::size_t>(t)], ms);
      }
    });
  }
  // The normal writers are joined before stop is set, which keeps the load up for the whole
  // measurement.
  for (auto& th : normal) {
    th.join();
  }
  stop = true;
  for (auto& th : threads) {
    th.join();
  }
  return *std::max_element(worst.begin(), worst.end());
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr,
                 "%susage: register_load_bench\n  the key register under write load: one reader's "
                 "latency, a stalled writer,\n  and writers at SCHED_IDLE (takes no options)\n",
                 help ? "" : "unknown option\n");
    return help ? 0 : 2;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // One core is left for the reader, within limits of 2 and 14 writers: 8 cores give 7, 64 give 14
  // and a single core gives 2.
  const int many = static_cast<int>(std::max(2U, std::min(cores, 15U) - 1));
  std::printf("key register under write load (%u cores; single calls, ns)\n", cores);
  std::printf("%-58s %12s %12s\n", "load / reader", "median", "p99.9");
  struct Row {
    const char* label;
    Load load;
    int writers;
    Reader reader;
  };
  // The rows store only pointers to these buffers, so they must outlive the loop over the rows.
  char label_usekey8[64], label_usekey_many[64], label_enc_many[64];
  std::snprintf(label_usekey8, sizeof label_usekey8, "8 threads looping usekey / cpkey");
  std::snprintf(label_usekey_many, sizeof label_usekey_many, "%d threads looping usekey / cpkey",
                many);
  std::snprintf(label_enc_many, sizeof label_enc_many, "%d threads looping 1-block des_enc / des",
                many);
  const Row rows[] = {
      {"none / des", Load::none, 0, Reader::des},
      {"none / cpkey", Load::none, 0, Reader::cpkey},
      {label_usekey8, Load::usekey, 8, Reader::cpkey},
      {label_usekey_many, Load::usekey, many, Reader::cpkey},
      {label_enc_many, Load::des_enc_1, many, Reader::des},
  };
  for (const Row& r : rows) {
    const Latency l = measure(r.load, r.writers, r.reader);
    std::printf("%-58s %12.0f %12.0f\n", r.label, l.median_ns, l.p999_ns);
  }
  std::printf("%-58s %10.3f ms\n", "worst 1-block des_enc of 8 writers, 16 spinning threads",
              worst_normal_call_ms(false));
  std::printf("%-58s %10.3f ms\n", "  the same with 4 more writers at SCHED_IDLE",
              worst_normal_call_ms(true));
  // Comes last because it replaces the SIGSEGV handler for the whole process and does not restore
  // it. The printed label says 2 s, so the two have to change together.
  stalled_writer(std::chrono::milliseconds(2000));
}
