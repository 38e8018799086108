// The register protocol's memory policy for the library: std::atomic.
#pragma once

#include <atomic>

#include "register_protocol.hpp"

namespace des_alg::key_register {

// ThreadSanitizer does not model fences; there every word carries the fence's ordering itself
// (release stores, acquire loads), which is stronger and proves the same protocol.
#if defined(__SANITIZE_THREAD__)
#define DES_ALG_WORDS_ORDERED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DES_ALG_WORDS_ORDERED 1
#endif
#endif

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
#ifdef DES_ALG_WORDS_ORDERED
  static constexpr Order word_store = Order::release;
  static constexpr Order word_load = Order::acquire;
  static void fence(Order) {}
#else
  static constexpr Order word_store = Order::relaxed;
  static constexpr Order word_load = Order::relaxed;
  static void fence(Order o) { std::atomic_thread_fence(order(o)); }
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
