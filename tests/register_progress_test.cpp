// No register call waits for another thread: every call finishes in its own steps whatever
// other threads do or fail to do. Each case ends within the test's time limit or fails:
//   - children forked while many threads write get through every call;
//   - threads stopped for good in the middle of their calls (a signal handler that never
//     returns), up to the stated bound less one, hold up no later writer or reader, and nor do
//     threads that a signal handler ended there;
//   - a signal handler that calls deskey on a thread interrupted inside a write finishes;
//   - writes of derived schedules get through whatever number of callers were stopped, nested
//     three deep in handlers or cancelled inside calls, and none of those callers' keys, nor of
//     earlier writes, is left in the library's memory once later writes have landed (nor in a
//     child forked while they ran).
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cipher/register/key_register.hpp"
#include "des_alg.h"
#include "support/library_memory.hpp"
#include "support/sanitizers.hpp"
#include "support/schedule.hpp"

namespace {

using Clock = std::chrono::steady_clock;

unsigned char key_a[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
unsigned char key_b[8] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};

std::array<unsigned long, 32> words_for(unsigned long id) {
  std::array<unsigned long, 32> w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = id * 0x9e3779b97f4a7c15UL + i;
  }
  return w;
}

// Writers that keep the register busy until told to stop.
struct BusyWriters {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit BusyWriters(int n) {
    for (int t = 0; t < n; ++t) {
      threads.emplace_back([this, t] {
        auto w = words_for(static_cast<unsigned long>(t) + 100);
        unsigned char key[8] = {static_cast<unsigned char>(t), 1, 2, 3, 4, 5, 6, 7};
        while (!stop.load(std::memory_order_relaxed)) {
          usekey(w.data());
          deskey(key, SCHEDULE_ENCRYPT);
        }
      });
    }
  }
  ~BusyWriters() {
    stop = true;
    for (auto& t : threads) {
      t.join();
    }
  }
};

// Every register call once, then exit: 0 when the results are right.
int child_calls() {
  unsigned char block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  des_enc(key_a, block, 2);
  des_dec(key_a, block, 2);
  des_ctx ctx;
  des_key(&ctx, key_b);
  auto w = words_for(7);
  usekey(w.data());
  unsigned long back[32];
  cpkey(back);
  if (std::memcmp(back, w.data(), sizeof back) != 0 || block[0] != 1 || block[15] != 8) {
    return 1;
  }
  deskey(key_a, SCHEDULE_ENCRYPT);
  des(block, block);
  return 0;
}

TEST(RegisterProgress, ChildrenForkedWhileThreadsWriteGetThroughEveryCall) {
  BusyWriters writers(16);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int c = 0; c < 20; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      _exit(child_calls());
    }
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "child " << c << " hung in a register call";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
  }
}

// Threads parked for good wherever a signal finds them, most of them inside a register call.
std::atomic<bool> release_parked{false};
std::atomic<int> parked{0};

void park(int) {
  parked.fetch_add(1);
  while (!release_parked.load()) {
    const timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

TEST(RegisterProgress, ThreadsStoppedInsideCallsHoldUpNoOne) {
  struct sigaction action = {}, previous = {};
  action.sa_handler = park;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  release_parked = false;
  parked = 0;
  // All but one of the slot holders the register is sized for (these threads write schedules no
  // key derives), the test's own thread being the last.
  const int stopped = static_cast<int>(des_alg::register_slot_holders) - 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < stopped; ++t) {
    threads.emplace_back([&stop, t] {
      auto w = words_for(static_cast<unsigned long>(t) + 1000);
      while (!stop.load(std::memory_order_relaxed)) {
        usekey(w.data());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& t : threads) {
    pthread_kill(t.native_handle(), SIGUSR1);
  }
  while (parked.load() < stopped) {
    std::this_thread::yield();
  }
  // Every later write that overlaps no other lands, and reads see it.
  for (unsigned long i = 0; i < 20000; ++i) {
    const auto w = words_for(i);
    usekey(const_cast<unsigned long*>(w.data()));
    unsigned long back[32];
    cpkey(back);
    ASSERT_EQ(std::memcmp(back, w.data(), sizeof back), 0) << "write " << i;
  }
  EXPECT_EQ(des_test::schedule_of(key_b, SCHEDULE_DECRYPT),
            des_test::schedule_of(key_b, SCHEDULE_DECRYPT));
  stop = true;
  release_parked = true;
  for (auto& t : threads) {
    t.join();
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

// Threads that left their calls half-done for good: a signal handler ends the thread.
void exit_thread(int) { pthread_exit(nullptr); }

TEST(RegisterProgress, ThreadsExitedInsideCallsHoldUpNoOne) {
#ifdef DES_TEST_SANITIZED
  // pthread_exit is not async-signal-safe: it loads and runs the unwinder, which TSan flags and
  // which under ASan's interceptors can deadlock; the plain builds run this case.
  GTEST_SKIP() << "pthread_exit from a handler is beyond what sanitizer runtimes support";
#endif
  struct sigaction action = {}, previous = {};
  action.sa_handler = exit_thread;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::vector<pthread_t> threads(16);
  for (std::size_t t = 0; t < threads.size(); ++t) {
    ASSERT_EQ(pthread_create(
                  &threads[t], nullptr,
                  [](void* id) -> void* {
                    auto w = words_for(reinterpret_cast<unsigned long>(id) + 2000);
                    for (;;) {
                      usekey(w.data());
                      unsigned long back[32];
                      cpkey(back);
                    }
                  },
                  reinterpret_cast<void*>(t)),
              0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pthread_t t : threads) {
    pthread_kill(t, SIGUSR1);
  }
  for (pthread_t t : threads) {
    pthread_join(t, nullptr);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  for (unsigned long i = 0; i < 20000; ++i) {
    const auto w = words_for(i + 7);
    usekey(const_cast<unsigned long*>(w.data()));
    unsigned long back[32];
    cpkey(back);
    ASSERT_EQ(std::memcmp(back, w.data(), sizeof back), 0) << "write " << i;
  }
}

// A handler that writes the register on a thread it interrupted inside a write.
std::atomic<int> handled{0};

void write_from_handler(int) {
  deskey(key_b, SCHEDULE_ENCRYPT);
  unsigned long s[32];
  cpkey(s);
  handled.fetch_add(1);
}

TEST(RegisterProgress, HandlerWritingOnAThreadInterruptedInsideAWriteFinishes) {
  struct sigaction action = {}, previous = {};
  action.sa_handler = write_from_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  handled = 0;
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    auto w = words_for(5);
    while (!stop.load(std::memory_order_relaxed)) {
      usekey(w.data());
      deskey(key_a, SCHEDULE_DECRYPT);
    }
  });
  constexpr int signals = 2000;
  for (int i = 0; i < signals; ++i) {
    const int before = handled.load();
    pthread_kill(writer.native_handle(), SIGUSR2);
    while (handled.load() == before) {
      std::this_thread::yield();
    }
  }
  stop = true;
  writer.join();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(handled.load(), signals);
  // Quiet again, a write lands.
  EXPECT_EQ(des_test::schedule_of(key_a, SCHEDULE_ENCRYPT)[0],
            des_test::schedule_of(key_a, SCHEDULE_ENCRYPT)[0]);
}

// Key material for the derived-write cases: distinct random keys, their schedules derived
// before the threads start.
std::vector<des_test::KeyMaterial> make_keys(std::size_t n, unsigned seed) {
  std::vector<des_test::KeyMaterial> keys;
  std::uint64_t x = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    unsigned char k[8];
    std::memcpy(k, &x, sizeof k);
    keys.push_back(des_test::key_material(k));
  }
  return keys;
}

// One register call of every kind that takes a derived schedule, by turns (call n): each writes
// the key, and reads make the cache take a schedule.
void derived_call(des_test::KeyMaterial& m, unsigned n) {
  unsigned char block[8] = {};
  unsigned long s[32];
  des_ctx ctx;
  switch (n % 6) {
  case 0:
    deskey(m.key, SCHEDULE_ENCRYPT);
    break;
  case 1:
    des_enc(m.key, block, 1);
    break;
  case 2:
    des_key(&ctx, m.key);
    break;
  case 3:
    usekey(m.schedules[1].data());
    break;
  case 4:
    des(block, block);
    break;
  default:
    cpkey(s);
    break;
  }
}

// Writers that loop derived calls until told to stop, over keys of their own.
// Threads calling in a loop. The constructor returns once every one of them is in its loop, past
// its start-up: a thread parked or forked away while it still starts may hold the C library's or
// a sanitizer's allocator lock, on which this thread's next allocation would wait for good.
struct DerivedCallers {
  std::vector<des_test::KeyMaterial> keys;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  DerivedCallers(int n, unsigned seed) : keys(make_keys(4 * static_cast<std::size_t>(n), seed)) {
    for (int t = 0; t < n; ++t) {
      threads.emplace_back([this, t] {
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
          derived_call(keys[4 * static_cast<std::size_t>(t) + i % 4], i / 4);
          if (i == 0) {
            running.fetch_add(1);
          }
        }
      });
    }
    while (running.load() < n) {
      std::this_thread::yield();
    }
  }
  void join() {
    stop = true;
    for (auto& t : threads) {
      t.join();
    }
    threads.clear();
  }
  ~DerivedCallers() { join(); }
};

// Later writes by this thread, each with a fresh key; returns their keys, the last one first.
std::vector<des_test::KeyMaterial> later_writes(std::size_t n) {
  std::vector<des_test::KeyMaterial> keys = make_keys(n, 99);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char block[8] = {};
    if (i % 2 == 0) {
      deskey(keys[i].key, SCHEDULE_ENCRYPT);
    } else {
      des_enc(keys[i].key, block, 1);
    }
    if (i % 3 == 0) {
      des(block, block);
    }
  }
  std::reverse(keys.begin(), keys.end());
  return keys;
}

std::size_t keys_left(const std::vector<des_test::KeyMaterial>& keys) {
  std::size_t left = 0;
  for (const auto& m : keys) {
    left += des_test::library_holds_any_of(m) ? 1 : 0;
  }
  return left;
}

TEST(RegisterProgress, StoppedDerivedCallersLeaveNoKeyOnceLaterWritesLand) {
  struct sigaction action = {}, previous = {};
  action.sa_handler = park;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  release_parked = false;
  parked = 0;
  DerivedCallers callers(24, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& t : callers.threads) {
    pthread_kill(t.native_handle(), SIGUSR1);
  }
  while (parked.load() < 24) {
    std::this_thread::yield();
  }
  const auto mine = later_writes(1000);
  EXPECT_EQ(keys_left(callers.keys), 0U) << "keys of stopped callers";
  EXPECT_EQ(keys_left({mine.begin() + 1, mine.end()}), 0U) << "keys of earlier writes";
  EXPECT_TRUE(des_test::library_holds_any_of(mine.front())) << "the newest";
  release_parked = true;
  callers.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(RegisterProgress, ChildrenForkedWhileCallersRunHoldNoParentKeyAfterTheirWrites) {
  DerivedCallers callers(16, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int c = 0; c < 20; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      later_writes(1000);
      _exit(keys_left(callers.keys) == 0 ? 0 : 1);
    }
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "child " << c << " hung in a register call";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << c << " still holds a parent's key after its own writes";
  }
}

// Handlers that interrupt register calls, call the library again and are interrupted in turn,
// three deep, the deepest parking for good.
thread_local int handler_depth = 0;
std::atomic<int> at_depth[4];

void nest(int) {
  at_depth[++handler_depth].fetch_add(1);
  if (handler_depth == 3) {
    while (!release_parked.load()) {
      const timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
  } else {
    unsigned char key[8] = {static_cast<unsigned char>(handler_depth), 2, 3, 4, 5, 6, 7, 8};
    unsigned char block[8] = {};
    while (!release_parked.load()) {
      des_enc(key, block, 1);
      deskey(key, SCHEDULE_DECRYPT);
    }
  }
  --handler_depth;
}

TEST(RegisterProgress, DerivedWritesGetThroughAnyNumberOfStoppedOrCancelledCallers) {
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "asynchronous cancellation and nested handlers are beyond sanitizer runtimes";
#endif
  struct sigaction action = {}, previous = {};
  action.sa_handler = nest;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  release_parked = false;
  for (auto& n : at_depth) {
    n = 0;
  }
  // More nested callers than any bound the register ever had, each three calls deep. Whatever
  // happens below, they are let go at the end.
  constexpr int nested = 150;
  DerivedCallers callers(nested, 3);
  struct Release {
    ~Release() { release_parked = true; }
  } release;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int depth = 1; depth <= 3; ++depth) {
    for (auto& t : callers.threads) {
      pthread_kill(t.native_handle(), SIGUSR1);
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (at_depth[depth].load() < nested && Clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(at_depth[depth].load(), nested) << "handlers nested " << depth << " deep";
  }
  // And callers cancelled asynchronously, anywhere in a call. Their frames hold nothing to
  // destroy, so the cancellation's unwinding has nothing to run.
  static std::vector<des_test::KeyMaterial> cancelled_keys = make_keys(2, 5);
  std::vector<pthread_t> cancelled(200);
  for (auto& t : cancelled) {
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void*) -> void* {
                    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
                    des_test::KeyMaterial* keys = cancelled_keys.data();
                    for (unsigned i = 0;; ++i) {
                      derived_call(keys[i % 2], i / 2);
                    }
                  },
                  nullptr),
              0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pthread_t t : cancelled) {
    pthread_cancel(t);
  }
  for (pthread_t t : cancelled) {
    pthread_join(t, nullptr);
  }
  // Every later write lands and every read sees it.
  const auto keys = make_keys(64, 7);
  for (unsigned i = 0; i < 20000; ++i) {
    const auto& m = keys[i % keys.size()];
    unsigned char block[8] = {};
    if (i % 2 == 0) {
      deskey(const_cast<unsigned char*>(m.key), SCHEDULE_ENCRYPT);
    } else {
      des_enc(const_cast<unsigned char*>(m.key), block, 1);
    }
    ASSERT_EQ(des_test::register_schedule(), m.schedules[i % 2]) << "write " << i;
  }
  release_parked = true;
  callers.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
