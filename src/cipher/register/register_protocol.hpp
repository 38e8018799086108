// The key register's protocol, written once over a memory policy: the library runs it on
// std::atomic (key_register.cpp), and the model check runs the same code on Relacy's atomics.
//
// A slot holds one schedule and a stamp. `newest` names the newest landed write: its ticket
// (one more for every write that lands) and its slot. A writer takes a free slot that no reader
// can see, fills it, and publishes it with one compare-and-swap of `newest` from the version its
// operation saw when it started. If that fails, another write landed in between: the two
// overlapped, this one counts as landing just before the other and being overwritten at once,
// and it clears its slot and frees it. So nothing is ever pending and no writer waits for
// another: a writer stalled, exited or forked away anywhere holds only its own slot.
//
// A write that lands clears the slot of the ticket before the one it replaced: at rest the pool
// holds the newest schedule and the one before it, and every other slot is zero and free. Lagging
// one write means a reader copies again only when two writes landed while it copied.
//
// Stamps: 0 is free, 1 is held (being filled or cleared), 2t is filled with ticket t. Slot 0 holds
// ticket 0, the all-zero schedule of load time, and is never handed out or cleared; so its stamp 0
// means filled with ticket 0, and no other slot's zero (free) can pass for a filled one: a reader
// takes a slot only when its stamp is the ticket's, before and after the copy.
//
// Memory order, the usual sequence-lock pairs. Writer: the held stamp, a release fence, relaxed
// word stores, the filled stamp (release), then the swap (acq_rel). Clearing: the held stamp, a
// release fence, zero words, the free stamp (release). Reader: `newest` (acquire), the stamp
// (acquire), relaxed word loads, an acquire fence and a second stamp load. A reader that saw any
// word stored after a held stamp sees a stamp no older than it, and retries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg::key_register {

enum class Order { relaxed, acquire, release, acq_rel };

// Memory is a policy with `template <typename T> using atomic`, load, store, compare_exchange
// (strong) and fence over Order, and a schedule word type with store_words, load_words and
// clear_words: atomics (relaxed with fences, or release and acquire where fences are not
// modelled), or plain words copied whole between the fences.
template <typename Memory, std::size_t SlotCount, std::size_t Words> class Register {
public:
  using Version = std::uint64_t; // ticket << slot_bits | slot

  static constexpr unsigned slot_bits = 8;
  static_assert(SlotCount >= 4 && SlotCount <= (std::size_t{1} << slot_bits),
                "slot numbers fit their field, and slot 0 is not alone");

  // The version now: a write that starts with it lands only if no other lands first.
  Version version() const { return Memory::load(newest_, Order::acquire); }

  // Publishes the `Words` words at `words` unless a write landed since `seen`; true if it
  // landed. `words` is read while the slot fills, so it must be the caller's private copy.
  bool publish(const unsigned long* words, Version seen) {
    const std::size_t slot = take_free_slot(seen);
    if (slot == 0) {
      return false;
    }
    Slot& s = slots_[slot];
    // The slot of `seen` is intact for as long as `newest` still names it, so what it replaced
    // is known for certain only if the swap below succeeds.
    const std::uint64_t before = Memory::load(slots_[slot_of(seen)].previous, Order::relaxed);
    Memory::fence(Order::release); // the held stamp (taken by the swap) before any word
    Memory::template store_words<Words>(s.words, words);
    Memory::store(s.previous, std::uint64_t{slot_of(seen)}, Order::relaxed);
    Memory::store(s.stamp, filled(ticket_of(seen) + 1), Order::release);
    Version expected = seen;
    if (Memory::compare_exchange(newest_, expected, make_version(ticket_of(seen) + 1, slot),
                                 Order::acq_rel, Order::relaxed)) {
      if (before != 0) { // slot 0 (ticket 0, all zero) is never cleared
        clear_and_free(static_cast<std::size_t>(before));
      }
      return true;
    }
    clear_and_free(slot);
    return false;
  }

  // Copies the newest schedule into `into`: never a mix of two writes, never one that a write
  // completed before the call had replaced. Returns its version.
  Version snapshot(unsigned long* into) const {
    for (;;) {
      const Version v = Memory::load(newest_, Order::acquire);
      const Slot& s = slots_[slot_of(v)];
      const std::uint64_t stamp = Memory::load(s.stamp, Order::acquire);
      if (stamp != filled(ticket_of(v))) {
        continue; // cleared since: two newer writes have landed
      }
      Memory::template load_words<Words>(into, s.words);
      Memory::fence(Order::acquire); // every word before the second look
      if (Memory::load(s.stamp, Order::relaxed) == stamp) {
        return v;
      }
    }
  }

  static constexpr std::uint64_t ticket_of(Version v) { return v >> slot_bits; }
  static constexpr std::size_t slot_of(Version v) {
    return static_cast<std::size_t>(v & ((std::uint64_t{1} << slot_bits) - 1));
  }

  // For the model check: whether slot `i` is free and all zero.
  bool slot_is_clear(std::size_t i) const {
    const Slot& s = slots_[i];
    bool clear = Memory::load(s.stamp, Order::acquire) == free_stamp &&
                 Memory::load(s.previous, Order::relaxed) == 0;
    unsigned long words[Words];
    Memory::template load_words<Words>(words, s.words);
    for (std::size_t w = 0; w < Words; ++w) {
      clear = clear && words[w] == 0;
    }
    return clear;
  }

private:
  static constexpr std::uint64_t free_stamp = 0;
  static constexpr std::uint64_t held_stamp = 1;
  static constexpr std::uint64_t filled(std::uint64_t ticket) { return 2 * ticket; }
  static constexpr Version make_version(std::uint64_t ticket, std::size_t slot) {
    return ticket << slot_bits | slot;
  }

  // A free slot, now held by this writer, or 0 when a write has landed since `seen` (this one is
  // then superseded). Slots 1 .. SlotCount-1 are the pool, searched from the lowest, which keeps
  // the few slots a lone writer cycles through in cache. A full pass finds a free slot whenever
  // fewer writers are in flight than the pool has slots beyond the two kept.
  std::size_t take_free_slot(Version seen) {
    for (;;) {
      for (std::size_t i = 1; i < SlotCount; ++i) {
        std::uint64_t expected = free_stamp;
        if (Memory::load(slots_[i].stamp, Order::relaxed) == free_stamp &&
            Memory::compare_exchange(slots_[i].stamp, expected, held_stamp, Order::acquire,
                                     Order::relaxed)) {
          // A slot is freed only after the write two past its ticket landed, so a reader still
          // expecting that ticket there expects it under a stamp this writer can no longer
          // write: it will stamp a ticket after that landing, or none.
          if (Memory::load(newest_, Order::acquire) == seen) {
            return i;
          }
          Memory::store(slots_[i].stamp, free_stamp, Order::release); // nothing written yet
          return 0;
        }
      }
      if (Memory::load(newest_, Order::acquire) != seen) {
        return 0;
      }
    }
  }

  void clear_and_free(std::size_t i) {
    Slot& s = slots_[i];
    Memory::store(s.stamp, held_stamp, Order::relaxed);
    Memory::fence(Order::release); // readers that see a zero see the held stamp
    Memory::template clear_words<Words>(s.words);
    Memory::store(s.previous, std::uint64_t{0}, Order::relaxed);
    Memory::store(s.stamp, free_stamp, Order::release);
  }

  struct alignas(64) Slot {
    typename Memory::template atomic<std::uint64_t> stamp;
    typename Memory::template atomic<std::uint64_t> previous; // the slot this ticket replaced
    typename Memory::word words[Words];
  };

  alignas(64) typename Memory::template atomic<Version> newest_;
  Slot slots_[SlotCount];
};

} // namespace des_alg::key_register
