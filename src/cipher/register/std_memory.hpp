// The register protocol's memory policy for the library: std::atomic.
#pragma once

#include <atomic>
#include <cstddef>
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
    std::memcpy(to, from, N * sizeof(word));
  }
  template <std::size_t N> static void load_words(unsigned long* to, const word* from) {
    std::memcpy(to, from, N * sizeof(word));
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

  template <typename T> static T load(const std::atomic<T>& a, Order o) { return a.load(order(o)); }
  template <typename T> static void store(std::atomic<T>& a, T v, Order o) { a.store(v, order(o)); }
  template <typename T>
  static bool compare_exchange(std::atomic<T>& a, T& expected, T desired, Order success,
                               Order failure) {
    return a.compare_exchange_strong(expected, desired, order(success), order(failure));
  }
};

} // namespace des_alg::key_register
