// The key register as a ring of slots, each with its own sequence stamp.
//
// A writer takes the next ticket, claims a free slot for it, fills the slot and then publishes
// its ticket as the newest unless a newer one is already published (then its write is
// superseded: it overlapped that newer write, so the outcome equals it landing just before).
// A reader copies the newest ticket's slot and retries only if that very slot was claimed again
// during its copy. The slot holding the newest ticket is never claimed, so a reader waits only
// for writes that completed during its own copy, and a writer never waits for a reader or for
// another writer: readers make progress under any write load, and a stalled writer holds up no
// one.
//
// Stamps: 2t when the slot holds ticket t's whole schedule, 2t + 1 while ticket t fills it.
// Tickets only grow, so a stamp never repeats. Writers claim a slot with a CAS from an even
// stamp, so no two writers ever fill the same slot at once.
//
// Memory order, the usual sequence-lock pairs: the writer's claim, a release fence, then relaxed
// word stores and a release store of the even stamp; the reader's acquire load of the stamp,
// relaxed word loads, an acquire fence and a second stamp load. A reader that saw any word of a
// later claim therefore sees that claim's odd stamp and retries. Publishing the newest ticket is
// a release, read with acquire, so a reader that sees ticket t also sees slot t's even stamp.
//
#include "key_register.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "des_alg.h"
#include "key_schedule.hpp"
#include "wipe.hpp"

namespace des_alg {
namespace {

// More slots than writes that can complete during one reader's copy of 32 words: a reader
// retries only after this many writes in that time.
constexpr std::uint64_t slot_count = 64;

struct alignas(64) Slot {
  std::atomic<std::uint64_t> stamp;
  std::atomic<unsigned long> words[schedule_words];
};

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

constexpr std::uint64_t stamp_of(std::uint64_t ticket) { return 2 * ticket; }
constexpr std::uint64_t ticket_of(std::uint64_t stamp) { return stamp / 2; }

// All zero at load, which is a valid state: ticket 0, the newest, is slot 0's schedule of all
// zeros, and no other slot has been claimed yet.
alignas(64) Slot slots[slot_count];
alignas(64) std::atomic<std::uint64_t> newest{0};
alignas(64) std::atomic<std::uint64_t> last_ticket{0};

// Claims a slot for a new ticket, leaving its stamp odd. A slot is free when its stamp is even
// and it holds a ticket older than the newest published one, which can never be published again,
// or when it was never claimed (stamp 0, other than slot 0's load-time schedule).
Slot& claim_slot(std::uint64_t& ticket) {
  for (;;) {
    ticket = last_ticket.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::size_t index = ticket % slot_count;
    Slot& s = slots[index];
    std::uint64_t stamp = s.stamp.load(std::memory_order_relaxed);
    const bool never_claimed = stamp == 0 && index != 0;
    if ((stamp & 1U) != 0 ||
        (!never_claimed && ticket_of(stamp) >= newest.load(std::memory_order_acquire))) {
      continue; // still being filled, or holds the newest: try the next ticket's slot
    }
    if (s.stamp.compare_exchange_strong(stamp, stamp_of(ticket) + 1, std::memory_order_relaxed)) {
      return s;
    }
  }
}

} // namespace

void publish_schedule(const unsigned long* schedule) {
  std::uint64_t ticket = 0;
  Slot& s = claim_slot(ticket);
  fence(std::memory_order_release); // the odd stamp before any word
#pragma GCC unroll 32
  for (std::size_t i = 0; i < schedule_words; ++i) {
    s.words[i].store(schedule[i], word_store);
  }
  s.stamp.store(stamp_of(ticket), std::memory_order_release);
  std::uint64_t seen = newest.load(std::memory_order_relaxed);
  while (seen < ticket && !newest.compare_exchange_weak(seen, ticket, std::memory_order_release,
                                                        std::memory_order_relaxed)) {
  }
}

void snapshot_schedule(unsigned long* into) {
  for (;;) {
    const std::uint64_t ticket = newest.load(std::memory_order_acquire);
    const Slot& s = slots[ticket % slot_count];
    const std::uint64_t before = s.stamp.load(std::memory_order_acquire);
    if (before != stamp_of(ticket)) {
      continue; // reused since that ticket was newest; a newer one is published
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

// Both copy through private storage: nothing the caller's memory does (a page fault, say) can
// happen while a slot is claimed.
void usekey(unsigned long* from) {
  unsigned long words[des_alg::schedule_words];
  std::memcpy(words, from, sizeof words);
  des_alg::publish_schedule(words);
  des_alg::wipe(words);
}

void cpkey(unsigned long* into) {
  unsigned long words[des_alg::schedule_words];
  des_alg::snapshot_schedule(words);
  std::memcpy(into, words, sizeof words);
  des_alg::wipe(words);
}
