// The key register as a ring of slots, each with its own stamp, and one word naming the newest.
//
// `newest` holds a ticket, one more for every write that lands, and a pending bit. Ticket t's
// schedule lives in slot t % slot_count. A writer claims the next ticket by setting `newest`
// from the version it saw when its operation started to that ticket, pending; it then fills the
// ticket's slot and lands it by clearing the bit. Readers never wait: they copy the slot of the
// last landed ticket (while a write is pending, the one before it) and retry only if that very
// slot was claimed again during the copy, which takes slot_count more writes. So readers make
// progress under any write load, and a writer stalled anywhere holds up no reader.
//
// A write that finds that another write has landed since its operation started overlapped that
// write, so the outcome equals it landing just before the other: it is superseded and does
// nothing, and under heavy write load most writes cost one load. One that finds a write pending
// waits for it to land (a fill of 32 words), then is superseded the same way. A write that no
// other write overlaps always lands. Sources are private copies made before the claim, so the
// pending time never includes a caller's memory.
//
// Memory order, the usual sequence-lock pairs. Writer: the claim, the slot's odd stamp, a
// release fence, relaxed word stores, the even stamp (release), then landing (release).
// Reader: `newest` (acquire), the even stamp (acquire), relaxed word loads, an acquire fence and
// a second stamp load. A reader that saw any word of a later claim sees that claim's odd stamp
// and retries; one that sees a ticket landed sees its slot filled.
#include "key_register.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "des_alg.h"
#include "key_schedule.hpp"
#include "table_base.hpp"
#include "wipe.hpp"

namespace des_alg {
namespace {

constexpr std::uint64_t slot_count = 64;

// A version is 2 x the newest landed ticket, plus 1 while the next one is pending.
constexpr std::uint64_t landed_ticket(RegisterVersion v) { return v / 2; }
constexpr bool pending(RegisterVersion v) { return (v & 1U) != 0; }
constexpr RegisterVersion landed_version(std::uint64_t ticket) { return 2 * ticket; }
// Stamps: 2t + 1 while ticket t fills the slot, 2t once it is filled.
constexpr std::uint64_t filling_stamp(std::uint64_t ticket) { return 2 * ticket + 1; }
constexpr std::uint64_t filled_stamp(std::uint64_t ticket) { return 2 * ticket; }

// ThreadSanitizer does not model fences; there every word carries the fence's ordering itself
// (release stores, acquire loads), which is stronger and proves the same protocol.
#if defined(__SANITIZE_THREAD__)
#define DES_ALG_WORDS_ORDERED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DES_ALG_WORDS_ORDERED 1
#endif
#endif
#ifdef DES_ALG_WORDS_ORDERED
constexpr std::memory_order word_store = std::memory_order_release;
constexpr std::memory_order word_load = std::memory_order_acquire;
inline void fence(std::memory_order) {}
#else
constexpr std::memory_order word_store = std::memory_order_relaxed;
constexpr std::memory_order word_load = std::memory_order_relaxed;
inline void fence(std::memory_order order) { std::atomic_thread_fence(order); }
#endif

struct alignas(64) Slot {
  std::atomic<std::uint64_t> stamp;
  std::atomic<unsigned long> words[schedule_words];
};

// All zero at load, which is a valid state: ticket 0 has landed, and its slot holds the
// schedule of all zeros.
Slot slots[slot_count];
auto& newest = register_newest;

inline void cpu_relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Claims the ticket after `seen`'s; false when this write is superseded.
bool claim_next(RegisterVersion seen) {
  RegisterVersion v = newest.load(std::memory_order_relaxed);
  for (unsigned spins = 1;; ++spins) {
    if (pending(v)) {
      // The pending writer is filling 32 words. Polling the word it is about to store to only
      // slows that store down, so pause between looks, and give up the core if it was
      // descheduled.
      if (spins % 256 == 0) {
        std::this_thread::yield();
      } else {
        cpu_relax();
      }
      v = newest.load(std::memory_order_relaxed);
      continue;
    }
    if (v != seen) {
      return false; // a write landed since this operation started
    }
    if (newest.compare_exchange_weak(v, v + 1, std::memory_order_relaxed,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
}

} // namespace

alignas(64) std::atomic<RegisterVersion> register_newest{0};

void publish_schedule(const unsigned long* schedule, RegisterVersion seen) {
  if (!claim_next(seen)) {
    return;
  }
  const std::uint64_t ticket = landed_ticket(seen) + 1;
  Slot& s = *in_own_register(&slots[ticket % slot_count]);
  s.stamp.store(filling_stamp(ticket), std::memory_order_relaxed);
  fence(std::memory_order_release); // the odd stamp before any word
#pragma GCC unroll 32
  for (std::size_t i = 0; i < schedule_words; ++i) {
    s.words[i].store(schedule[i], word_store);
  }
  s.stamp.store(filled_stamp(ticket), std::memory_order_release);
  newest.store(landed_version(ticket), std::memory_order_release);
}

void snapshot_schedule(unsigned long* into) {
  for (;;) {
    const std::uint64_t ticket = landed_ticket(newest.load(std::memory_order_acquire));
    const Slot& s = *in_own_register(&slots[ticket % slot_count]);
    const std::uint64_t before = s.stamp.load(std::memory_order_acquire);
    if (before != filled_stamp(ticket)) {
      continue; // claimed again since that ticket landed; a newer one has landed
    }
#pragma GCC unroll 32
    for (std::size_t i = 0; i < schedule_words; ++i) {
      into[i] = s.words[i].load(word_load);
    }
    fence(std::memory_order_acquire); // every word before the second look
    if (s.stamp.load(std::memory_order_relaxed) == before) {
      return;
    }
  }
}

} // namespace des_alg

// The caller's words are copied before the write starts, so nothing the caller's memory does (a
// page fault, say) can happen while a write is pending.
void usekey(unsigned long* from) {
  unsigned long words[des_alg::schedule_words];
  std::memcpy(words, from, sizeof words);
  des_alg::publish_schedule(words, des_alg::register_version());
  des_alg::wipe(words);
}

// A reader holds up no one, so it may copy straight into the caller's memory.
void cpkey(unsigned long* into) { des_alg::snapshot_schedule(into); }
