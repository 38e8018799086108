// The register protocol's memory policy for the library: std::atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/common/lanes.hpp"
#include "cipher/register/register_protocol.hpp"

namespace des_alg::key_register {

struct StdMemory {
  template <typename T> using atomic = std::atomic<T>;

  static constexpr std::memory_order order(Order o) {
    switch (o) {
    case Order::acquire:
      return std::memory_order_acquire;
    case Order::release:
      return std::memory_order_release;
    case Order::acq_rel:
      return std::memory_order_acq_rel;
    case Order::seq_cst:
      return std::memory_order_seq_cst;
    case Order::relaxed:
      break;
    }
    return std::memory_order_relaxed;
  }
// ThreadSanitizer does not model fences; there every word carries the fence's ordering itself
// (release stores, acquire loads), which is stronger and proves the same protocol.
#ifdef DES_ALG_THREAD_SANITIZED
  using word = std::atomic<unsigned long>;
  static void fence(Order) {}
  template <std::size_t N> static void store_words(word* to, const unsigned long* from) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i].store(from[i], std::memory_order_release);
    }
  }
  template <std::size_t N> static void load_words(unsigned long* to, const word* from) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i] = from[i].load(std::memory_order_acquire);
    }
  }
  template <std::size_t N> static void clear_words(word* to) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i].store(0, std::memory_order_release);
    }
  }
#else
  // Plain words, copied whole with vector moves (half the instructions of one atomic per word).
  // The fences order them against the stamps on the CPU, as a sequence lock's data accesses
  // are, and are compiler barriers: no access moves across one. ThreadSanitizer builds and the
  // model check run the same protocol on atomic words.
  using word = unsigned long;
  static void fence(Order o) { std::atomic_thread_fence(order(o)); }
  template <std::size_t N> static void store_words(word* to, const unsigned long* from) {
    copy<N>(to, from);
  }
  template <std::size_t N> static void load_words(unsigned long* to, const word* from) {
    copy<N>(to, from);
  }
  // On x86-64 as 16-byte moves the compiler cannot turn into a call: the C library's memcpy uses
  // zmm16 and up, which the register's readers would then have to clear as well.
  template <std::size_t N> static void copy(unsigned long* to, const unsigned long* from) {
#if defined(__x86_64__)
    static_assert(N * sizeof(word) % sizeof(Lanes128) == 0, "whole vectors");
    for (std::size_t i = 0; i < N * sizeof(word) / sizeof(Lanes128); ++i) {
      Lanes128 v;
      std::memcpy(&v, reinterpret_cast<const unsigned char*>(from) + sizeof v * i, sizeof v);
      __asm__("" : "+x"(v));
      std::memcpy(reinterpret_cast<unsigned char*>(to) + sizeof v * i, &v, sizeof v);
    }
#else
    std::memcpy(to, from, N * sizeof(word));
#endif
  }
  template <std::size_t N> static void clear_words(word* to) {
#if defined(__x86_64__)
    // 16-byte stores of a zero vector the compiler cannot see as zero: as a memset GCC makes the
    // 256 bytes one string instruction, which costs more to start than they take to store.
    static_assert(N * sizeof(word) % sizeof(Lanes128) == 0, "whole vectors");
    Lanes128 zero{};
    __asm__("" : "+x"(zero));
    for (std::size_t i = 0; i < N * sizeof(word) / sizeof(Lanes128); ++i) {
      std::memcpy(reinterpret_cast<unsigned char*>(to) + sizeof(Lanes128) * i, &zero, sizeof zero);
    }
#else
    std::memset(to, 0, N * sizeof(word)); // arm64: pairs of zero registers
#endif
  }
#endif

  // The cores' common time stamp counter; about 10 microseconds of it for a stuck clear (long
  // past any clear that runs, short beside a thread that stops for good), and a quarter of that
  // for the calm a reader waits before it fills the cache again.
#if defined(__x86_64__)
  static std::uint64_t clock() { return __builtin_ia32_rdtsc(); }
  static constexpr std::uint64_t stuck_ticks = std::uint64_t{1} << 15; // TSCs tick at GHz
  static constexpr std::uint64_t calm_ticks = stuck_ticks / 4;
#elif defined(__aarch64__)
  static std::uint64_t clock() {
    std::uint64_t t;
    __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(t));
    return t;
  }
  static constexpr std::uint64_t stuck_ticks = std::uint64_t{1} << 8; // 19.2 MHz to 1 GHz
  static constexpr std::uint64_t calm_ticks = stuck_ticks / 4;
#endif
  template <typename T> static T load(const std::atomic<T>& a, Order o) { return a.load(order(o)); }
  template <typename T> static void store(std::atomic<T>& a, T v, Order o) { a.store(v, order(o)); }
  template <typename T>
  static bool compare_exchange(std::atomic<T>& a, T& expected, T desired, Order success,
                               Order failure) {
    return a.compare_exchange_strong(expected, desired, order(success), order(failure));
  }
  template <typename T> static T fetch_add(std::atomic<T>& a, T v, Order o) {
    return a.fetch_add(v, order(o));
  }
  template <typename T> static void fetch_and(std::atomic<T>& a, T v, Order o) {
    a.fetch_and(v, order(o)); // the old value unused: one locked AND on x86-64
  }
};

} // namespace des_alg::key_register
