// A writer whose source words fault holds up no one: while one thread's usekey waits in a page
// fault on its source, another thread's usekey lands and its cpkey returns at once. The fault is
// a PROT_NONE page whose SIGSEGV handler waits until released, then makes the page readable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "des_alg.h"

namespace {

unsigned long* faulting_page = nullptr;
std::size_t page_bytes = 0;
std::atomic<bool> in_fault{false};
std::atomic<bool> release_fault{false};

void wait_in_fault(int, siginfo_t* info, void*) {
  auto* addr = static_cast<unsigned char*>(info->si_addr);
  auto* page = reinterpret_cast<unsigned char*>(faulting_page);
  if (addr < page || addr >= page + page_bytes) {
    signal(SIGSEGV, SIG_DFL); // a real crash: let it happen
    return;
  }
  in_fault = true;
  while (!release_fault.load()) {
    const timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  mprotect(faulting_page, page_bytes, PROT_READ | PROT_WRITE);
}

TEST(RegisterStalledSource, AFaultingSourceHoldsNoOtherThread) {
  page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  faulting_page = static_cast<unsigned long*>(p);
  for (std::size_t i = 0; i < 32; ++i) {
    faulting_page[i] = 0x1000 + i;
  }
  ASSERT_EQ(mprotect(p, page_bytes, PROT_NONE), 0);
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = wait_in_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);

  std::thread stalled([] { usekey(faulting_page); });
  while (!in_fault.load()) {
    std::this_thread::yield();
  }
  std::array<unsigned long, 32> mine{}, seen{};
  for (std::size_t i = 0; i < mine.size(); ++i) {
    mine[i] = 0x2000 + i;
  }
  const auto start = std::chrono::steady_clock::now();
  usekey(mine.data());
  cpkey(seen.data());
  const auto waited = std::chrono::steady_clock::now() - start;
  const auto stall = std::chrono::milliseconds(500);
  std::this_thread::sleep_for(stall); // the stalled writer is still in its fault
  EXPECT_TRUE(in_fault.load());
  release_fault = true;
  stalled.join();
  sigaction(SIGSEGV, &previous, nullptr);

  const auto waited_ms = std::chrono::duration<double, std::milli>(waited).count();
  std::printf("usekey + cpkey beside a writer stalled in a fault: %.3f ms\n", waited_ms);
  EXPECT_EQ(seen, mine) << "the other thread's write must land";
  EXPECT_LT(waited_ms, 100.0) << "the other thread waited for the stalled writer";
  // The stalled write still lands: once its source can be read, no other write overlaps it.
  cpkey(seen.data());
  EXPECT_EQ(std::memcmp(seen.data(), faulting_page, sizeof seen), 0);
  munmap(p, page_bytes);
}

} // namespace
