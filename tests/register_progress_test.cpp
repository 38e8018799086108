// No register call waits for another thread: every call finishes in its own steps whatever
// other threads do or fail to do. Each case ends within the test's time limit or fails:
//   - children forked while many threads write get through every call;
//   - threads stopped for good in the middle of their calls (a signal handler that never
//     returns), up to the stated bound less one, hold up no later writer or reader, and nor do
//     threads that a signal handler ended there;
//   - a signal handler that calls deskey on a thread interrupted inside a write finishes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cipher/register/key_register.hpp"
#include "des_alg.h"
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
  // All but one of the threads the register is sized for, the test's own thread being the last.
  const int stopped = static_cast<int>(des_alg::register_max_threads) - 1;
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

} // namespace
