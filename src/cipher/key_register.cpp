// The key register is guarded by a sequence lock. Writers are serialised by the odd/even state of
// `write_sequence`; readers copy without blocking and retry if a write overlapped their copy.
//
// A writer that finds another write in flight does not wait: its schedule would be replaced by
// the one being written anyway, so the outcome equals its write landing just before the other.
// That keeps every write short and wait-free, so concurrent callers never queue on the register.
// With a single thread no write ever overlaps another, and every write lands.
#include "key_register.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "des_alg.h"
#include "key_schedule.hpp"

namespace des_alg {
namespace {

// Zero at load: that is the schedule of the all-zero key, in either direction.
std::atomic<unsigned long> key_register[schedule_words];
std::atomic<std::uint64_t> write_sequence{0};

} // namespace

void publish_schedule(const unsigned long* schedule, PairOrder order) {
  const bool reversed = order == PairOrder::reversed;
  const unsigned long* pair = reversed ? schedule + 2 * (schedule_rounds - 1) : schedule;
  const std::ptrdiff_t step = reversed ? -2 : 2;
  std::uint64_t seq = write_sequence.load(std::memory_order_relaxed);
  do {
    if ((seq & 1U) != 0) {
      return; // another write is in flight and supersedes this one
    }
  } while (!write_sequence.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
  // Release stores: a reader that sees any new word also sees the odd sequence before it.
#pragma GCC unroll 16
  for (std::size_t r = 0; r < schedule_rounds; ++r, pair += step) {
    key_register[2 * r].store(pair[0], std::memory_order_release);
    key_register[2 * r + 1].store(pair[1], std::memory_order_release);
  }
  write_sequence.store(seq + 2, std::memory_order_release);
}

void snapshot_schedule(unsigned long* into) {
  for (unsigned attempt = 1;; ++attempt) {
    const std::uint64_t before = write_sequence.load(std::memory_order_acquire);
    if ((before & 1U) == 0) {
      // Acquire loads keep the second look at the sequence after every word is read.
#pragma GCC unroll 32
      for (std::size_t i = 0; i < schedule_words; ++i) {
        into[i] = key_register[i].load(std::memory_order_acquire);
      }
      if (write_sequence.load(std::memory_order_relaxed) == before) {
        return;
      }
    }
    if (attempt % 64 == 0) {
      std::this_thread::yield(); // writes are short; let the writer finish
    }
  }
}

} // namespace des_alg

void usekey(unsigned long* from) { des_alg::publish_schedule(from); }

void cpkey(unsigned long* into) { des_alg::snapshot_schedule(into); }
