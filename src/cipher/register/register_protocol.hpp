// The key register's protocol, written once over a memory policy: the library runs it on
// std::atomic (key_register.cpp), and the model check runs the same code on Relacy's atomics.
//
// The register is one 64-bit word. A schedule that some key derives is named by that key and its
// direction: the key's 8 bytes as loaded from memory, with the parity bit of each byte cleared
// and the direction in the parity bit of byte 0 (1 for decryption). Such a write is one plain
// store of the word (a release store: no read-modify-write, so a writer never waits for the
// word's cache line), skipped when the register holds that word already, and a reader derives
// the schedule from the word it loaded. The all-zero word, the register at load, is the all-zero
// key's schedule.
//
// A schedule that no key derives (usekey of one with gap bits set, say) lives in a slot of a pool
// of at most 64, whose use is one bit each in a mask. Its writer takes a free bit, fills the slot
// under a held stamp, and lands with one compare-and-swap of the word from the word its call saw
// at the start (if that fails, a write landed in between: the two overlapped, this one counts as
// landing just before the other and being overwritten at once, and it clears its slot). Only
// then does it stamp the slot filled; readers take a slot's words under either stamp when the
// word names its generation. A filled slot the word no longer names is stale: any call that finds
// the mask not empty sweeps it (claims it with a compare-and-swap of its stamp, clears it, frees
// it). A held slot is never swept: it may be about to land.
//
// Readers derive on every read unless the cache holds the schedule: one schedule and its word,
// filled by a reader that derived it (or by usekey, which has it) and cleared by the first write
// that lands after it (unless that write fills it anew). The cache is a multi-writer sequence
// lock in one state word: a version (changed by every fill and clear as it begins and ends), the
// count of clearers at work, and three flags: valid (the words are the tag's schedule), filling
// (one filler at work) and dirty (the words may hold a schedule). A fill begins only on an idle
// cache that does not hold its word already, over whatever it held, and sets dirty; any number of
// clearers may work at once (they store only zeros), and one that began with no filler at work
// leaves the cache clean and resets dirty before it ends. A fill that a clear overlapped never
// becomes valid: its filler clears in its turn. A reader trusts the cache only when its tag is
// the word the reader loaded.
//
// So a thread stopped for good inside a fill, a clear or a derived write holds up no one, and
// leaves behind at most what it was handling: later calls still clear the cache (dirty stays set
// while a stopped filler might still write), and readers derive. A derived writer reads the
// cache's state and the mask after its store without a fence (which would wait for the word's
// line), so a schedule being cached, or a slot landing, as its store lands can outlive it until
// the next write, which looks at both again. Readers leave the slots to writers, and fill the
// cache only while the word stays what they read: under a stream of writes a fill would serve
// no one, and make every write clear it.
//
// Memory order: slots are sequence-lock pairs (stamp, release fence, words, stamp with release;
// reader: stamp with acquire, words, acquire fence, stamp again), the cache the same over its
// state word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/common/compiler.hpp"

namespace des_alg::key_register {

enum class Order { relaxed, acquire, release, acq_rel, seq_cst };

using Word = std::uint64_t;

// The parity bit of each key byte, wherever the byte order puts it.
inline constexpr Word parity_bits = 0x0101010101010101ULL;
inline constexpr Word decrypt_flag = 0x01; // byte 0's parity bit
inline constexpr Word slot_flag = 0x100;   // byte 1's parity bit
inline constexpr unsigned slot_shift = 9;  // then 6 bits of slot number
inline constexpr unsigned generation_shift = 17;

constexpr bool is_slot_word(Word w) { return (w & slot_flag) != 0; }

// The word of a derived schedule: the key's bytes as one native load, and the direction.
constexpr Word derived_word(std::uint64_t key_bytes, bool decrypt) {
  return (key_bytes & ~parity_bits) | (decrypt ? decrypt_flag : 0);
}

// Memory is a policy with `template <typename T> using atomic`, load, store, compare_exchange
// (strong), fetch_add, fetch_and and fence over Order, a clock() every core reads alike with the
// ticks after which a clear counts as stuck (`stuck_ticks`) and those a reader waits after one
// before it fills the cache again (`calm_ticks`), and a schedule word type with
// store_words, load_words and clear_words: atomics (relaxed with fences, or release and acquire
// where fences are not modelled), or plain words copied whole between the fences.
template <typename Memory, std::size_t SlotCount, std::size_t Words> class Register {
public:
  static_assert(SlotCount >= 2 && SlotCount <= 64, "one bit of the mask for each slot");

  // The word now. A write that starts with it lands unless the register holds its word already
  // (or, for a slot write, unless another lands first).
  Word word() const { return Memory::load(word_, Order::acquire); }

  // Lands the derived word `next`, unless the register holds it already and the hint of the
  // caller's stack `place` says to look first. Looking costs a load that waits for the word's
  // line whenever another core wrote it, and storing costs a store whose line moves between
  // cores (later stores wait behind it); so a writer looks first only while its writes keep
  // finding the register holding their word (threads sharing a key), and otherwise stores, with
  // a look every `look_every` writes to notice when that changes.
  void publish_word(Word next, std::uintptr_t place) {
    if (store_unless_held(next, place)) {
      tidy();
    }
  }

  // The same for a writer that has the word's schedule (usekey): it fills the cache with it,
  // over whatever the cache held, which then needs no clearing.
  void publish_word(Word next, std::uintptr_t place, const unsigned long* schedule) {
    store_unless_held(next, place);
    if (!offer(next, schedule)) {
      tidy();
    } else {
      sweep_if_any();
    }
  }

  // Lands the `Words` words at `schedule` in a slot unless a write landed since `seen`.
  // `schedule` must be the caller's private copy. When no slot is free it writes nothing and
  // says so: the caller decides what that means.
  enum class SlotWrite { landed, superseded, no_slot };
  SlotWrite publish_slot(Word seen, const unsigned long* schedule) {
    std::size_t i = 0;
    if (!take_slot(i) && (sweep(), !take_slot(i))) {
      return Memory::load(word_, Order::acquire) != seen ? SlotWrite::superseded
                                                         : SlotWrite::no_slot;
    }
    Slot& s = slots_[i];
    const std::uint64_t generation = (Memory::load(s.stamp, Order::relaxed) >> 2) + 1;
    Memory::store(s.stamp, stamp(generation, held), Order::relaxed);
    Memory::fence(Order::release); // the held stamp before any word
    Memory::template store_words<Words>(s.words, schedule);
    Word expected = seen;
    if (!Memory::compare_exchange(word_, expected, slot_word(i, generation), Order::acq_rel,
                                  Order::relaxed)) {
      free_slot(i, generation);
      return SlotWrite::superseded;
    }
    // Landed: from now on a sweep may clear it once the word moves on.
    Memory::store(s.stamp, stamp(generation, filled), Order::release);
    tidy();
    return SlotWrite::landed;
  }

  // Copies the newest schedule into `into` when it takes no derivation: from the slot a slot
  // word names, or from the cache. Otherwise it returns the derived word loaded (in registers,
  // as the caller's key material should stay); the caller derives its schedule (which is the newest
  // at that instant) and offers it to the cache (which replaces one the cache may hold of another
  // word: a fill that a write's store overtook). Never a mix of two writes, never one that a write
  // completed before the call had replaced.
  struct Read {
    bool whole; // into holds the schedule
    Word word;  // else the derived word to derive it from
  };
  Read read_whole(unsigned long* into) {
    for (;;) {
      const Word w = Memory::load(word_, Order::acquire);
      if (!is_slot_word(w)) {
        return {read_cache(Memory::load(state_, Order::acquire), w, into), w};
      }
      if (read_slot(w, into)) {
        return {true, w};
      }
      // The slot was swept while this copied: a write landed. Read again.
    }
  }

  // A reader's offer: only when no clear began in the last `calm_ticks`. Under a stream of writes
  // each fill is cleared at once and serves no one, and every write that meets it clears it.
  void offer_read(Word w, const unsigned long* schedule) {
    if (Memory::clock() - Memory::load(clear_began_, Order::relaxed) >= Memory::calm_ticks) {
      offer(w, schedule);
    }
  }

  // Offers the cache the schedule of derived word `w` (the caller's private copy): taken over
  // whatever the cache holds if it is idle (no fill or clear at work) and does not hold `w`
  // already. True if taken; it may still have been cleared since.
  bool offer(Word w, const unsigned long* schedule) {
    // Not while writes land: the fill would serve no one, and make each of them clear it.
    std::uint64_t s = Memory::load(state_, Order::relaxed);
    if ((s & (filling | clearer_mask)) != 0 ||
        ((s & valid) != 0 && Memory::load(tag_, Order::relaxed) == w) ||
        Memory::load(word_, Order::relaxed) != w) {
      return false;
    }
    const std::uint64_t begun = ((s + version_unit) & ~valid) | filling | dirty;
    if (!Memory::compare_exchange(state_, s, begun, Order::seq_cst, Order::relaxed)) {
      return false;
    }
    Memory::fence(Order::release); // the begun state before any word
    Memory::store(tag_, w, Order::relaxed);
    Memory::template store_words<Words>(words_, schedule);
    std::uint64_t expected = begun;
    if (Memory::compare_exchange(state_, expected, (begun + version_unit - filling) | valid,
                                 Order::seq_cst, Order::relaxed)) {
      if (Memory::load(word_, Order::seq_cst) != w) {
        clear_cache(); // the register moved on while this filled
      }
      return true;
    }
    // A clearer began meanwhile: become one in the same step (so the cache is never idle while
    // these words are there), then clear them.
    Memory::fetch_add(state_, version_unit - filling + clearer_unit, Order::acq_rel);
    clear_cache_words();
    finish_clear(true);
    return true;
  }

  // For the model check and the tests: whether slot `i` is free and all zero, and whether the
  // cache holds no schedule but that of `w`.
  bool slot_is_clear(std::size_t i) const {
    const Slot& s = slots_[i];
    bool clear = (Memory::load(s.stamp, Order::acquire) & state_mask) == free_state &&
                 (Memory::load(mask_, Order::acquire) & bit(i)) == 0;
    unsigned long words[Words];
    Memory::template load_words<Words>(words, s.words);
    for (std::size_t k = 0; k < Words; ++k) {
      clear = clear && words[k] == 0;
    }
    return clear;
  }
  bool cache_is_clear_or_holds(Word w) const {
    const std::uint64_t s = Memory::load(state_, Order::acquire);
    const Word tag = Memory::load(tag_, Order::relaxed);
    unsigned long words[Words];
    Memory::template load_words<Words>(words, words_);
    bool zero = tag == 0;
    for (std::size_t k = 0; k < Words; ++k) {
      zero = zero && words[k] == 0;
    }
    return zero || ((s & valid) != 0 && tag == w);
  }

  static constexpr std::size_t slot_of(Word w) {
    return static_cast<std::size_t>((w >> slot_shift) & 0x3f);
  }
  static constexpr std::uint64_t generation_of(Word w) { return w >> generation_shift; }

private:
  // A slot's stamp: its generation (counted up by every writer that takes it), and a state.
  static constexpr std::uint64_t free_state = 0, held = 1, filled = 2, clearing = 3, state_mask = 3;
  static constexpr std::uint64_t stamp(std::uint64_t generation, std::uint64_t state) {
    return generation << 2 | state;
  }
  static constexpr Word slot_word(std::size_t i, std::uint64_t generation) {
    return generation << generation_shift | Word{i} << slot_shift | slot_flag;
  }
  static constexpr std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }
  static constexpr std::uint64_t all_slots =
      SlotCount == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << SlotCount) - 1;

  // A write hint counts the stores since its writers last looked; `calm` means they look first.
  static constexpr std::uint32_t look_every = 16, calm = look_every + 1;
  static constexpr unsigned hint_bits = 6;
  static constexpr std::size_t hint_count = std::size_t{1} << hint_bits;

  // The cache's state word.
  static constexpr std::uint64_t valid = 1, filling = 2, dirty = 4;
  static constexpr std::uint64_t clearer_unit = 8; // 20 bits of count
  static constexpr std::uint64_t clearer_mask = ((std::uint64_t{1} << 20) - 1) * clearer_unit;
  static constexpr std::uint64_t version_unit = clearer_unit << 20; // the rest

  struct alignas(64) Hint {
    typename Memory::template atomic<std::uint32_t> stores_since_look;
  };

  // The hint of the caller's stack page: a multiplicative hash, as stacks lie megabytes apart,
  // often evenly.
  Hint& hint_of(std::uintptr_t place) {
    return hints_[(place >> 12) * 0x9e3779b97f4a7c15ULL >> (64 - hint_bits)];
  }

  // The store of publish_word; false if the hint said to look first and the register held
  // `next` already.
  bool store_unless_held(Word next, std::uintptr_t place) {
#if defined(DES_ALG_MEMORY_SANITIZED)
    // MemorySanitizer would report the look's comparison of key words, the register's one
    // branch on a key (the header states it): its build stores every time.
    (void)place;
    Memory::store(word_, next, Order::relaxed);
    return true;
#endif
    auto& hint = hint_of(place).stores_since_look;
    const std::uint32_t stores = Memory::load(hint, Order::relaxed);
    if (stores == look_every || stores == calm) {
      if (Memory::load(word_, Order::relaxed) == next) {
        if (stores != calm) {
          Memory::store(hint, calm, Order::relaxed);
        }
        return false;
      }
      Memory::store(hint, std::uint32_t{0}, Order::relaxed);
    } else {
      Memory::store(hint, stores + 1, Order::relaxed);
    }
    Memory::store(word_, next, Order::relaxed);
    return true;
  }

  // After a store lands: what it replaced may be in the cache or in a slot. A clear at work
  // stands for this one (no fill can begin while it works, and it zeroes what was there), unless
  // it has worked so long that its clearer may have stopped for good before its zeros: many
  // writers meeting one fill would otherwise all clear it at once.
  void tidy() {
    const std::uint64_t s = Memory::load(state_, Order::relaxed);
    if ((s & dirty) != 0 &&
        ((s & clearer_mask) == 0 ||
         Memory::clock() - Memory::load(clear_began_, Order::relaxed) > Memory::stuck_ticks)) {
      clear_cache();
    }
    sweep_if_any();
  }

  // A free slot's bit, now set; false if none is free. Each failed swap is another thread's
  // change of the mask, and every pass either takes a bit or finds none free.
  bool take_slot(std::size_t& i) {
    std::uint64_t m = Memory::load(mask_, Order::relaxed);
    for (std::size_t pass = 0; pass < SlotCount && m != all_slots; ++pass) {
      i = static_cast<std::size_t>(__builtin_ctzll(~m));
      if (Memory::compare_exchange(mask_, m, m | bit(i), Order::acquire, Order::relaxed)) {
        return true;
      }
    }
    return false;
  }

  // Clears slot i (claimed by this thread: its own, or swept) and frees it.
  void free_slot(std::size_t i, std::uint64_t generation) {
    Slot& s = slots_[i];
    Memory::fence(Order::release); // readers that see a zero see the stamp before it
    Memory::template clear_words<Words>(s.words);
    Memory::store(s.stamp, stamp(generation, free_state), Order::release);
    Memory::fetch_and(mask_, ~bit(i), Order::release);
  }

  // Out of line, as are the other rare paths: the common ones stay small.
  void sweep_if_any() {
    if (Memory::load(mask_, Order::relaxed) != 0) {
      sweep();
    }
  }

  // Clears every filled slot the word no longer names. A filled stamp was stored after its
  // write landed, so the word loaded after it is that write's or a later one.
  __attribute__((noinline, cold)) void sweep() {
    std::uint64_t m = Memory::load(mask_, Order::acquire);
    while (m != 0) {
      const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(m));
      m &= m - 1;
      Slot& s = slots_[i];
      std::uint64_t st = Memory::load(s.stamp, Order::acquire);
      if ((st & state_mask) != filled) {
        continue;
      }
      const std::uint64_t generation = st >> 2;
      // The claim releases the word this sweep saw: a reader that finds the slot claimed reads
      // that word or a later one when it looks again.
      if (Memory::load(word_, Order::acquire) == slot_word(i, generation) ||
          !Memory::compare_exchange(s.stamp, st, stamp(generation, clearing), Order::release,
                                    Order::relaxed)) {
        continue;
      }
      free_slot(i, generation);
    }
  }

  // A slot's words whole, under the held or filled stamp of the word's generation.
  bool read_slot(Word w, unsigned long* into) const {
    const Slot& s = slots_[slot_of(w)];
    const std::uint64_t st = Memory::load(s.stamp, Order::acquire);
    if ((st >> 2) != generation_of(w) ||
        ((st & state_mask) != held && (st & state_mask) != filled)) {
      return false;
    }
    Memory::template load_words<Words>(into, s.words);
    Memory::fence(Order::acquire); // every word before the second look
    return Memory::load(s.stamp, Order::relaxed) == st;
  }

  bool read_cache(std::uint64_t s, Word w, unsigned long* into) const {
    if (__builtin_expect((s & (valid | filling | clearer_mask)) != valid ||
                             Memory::load(tag_, Order::relaxed) != w,
                         0)) {
      return false;
    }
    Memory::template load_words<Words>(into, words_);
    Memory::fence(Order::acquire); // every word before the second look
    return Memory::load(state_, Order::relaxed) == s;
  }

  __attribute__((noinline, cold)) void clear_cache() {
    const std::uint64_t before =
        Memory::fetch_add(state_, version_unit + clearer_unit, Order::seq_cst);
    Memory::store(clear_began_, Memory::clock(), Order::relaxed);
    Memory::fetch_and(state_, ~valid, Order::relaxed);
    clear_cache_words();
    finish_clear((before & filling) == 0);
  }
  void clear_cache_words() {
    Memory::fence(Order::release); // readers that see a zero see the clearer's begun state
    Memory::store(tag_, Word{0}, Order::relaxed);
    Memory::template clear_words<Words>(words_);
  }
  // No filler began while this cleared (none can while a clearer works), so if none was at work
  // when it began, nothing but zeros is left: dirty can go, before the count falls to zero.
  void finish_clear(bool clean) {
    if (clean) {
      Memory::fetch_and(state_, ~dirty, Order::release);
    }
    Memory::fetch_add(state_, version_unit - clearer_unit, Order::release);
  }

  struct alignas(64) Slot {
    typename Memory::template atomic<std::uint64_t> stamp;
    typename Memory::word words[Words];
  };

  // The word alone on its line: writers store it, every reader loads it. The cache's state and
  // tag share the next, which every call reads and only fills and clears change; the slot mask
  // the one after, which every write reads and only slot writes and sweeps change.
  alignas(64) typename Memory::template atomic<Word> word_;
  alignas(64) typename Memory::template atomic<std::uint64_t> state_;
  typename Memory::template atomic<Word> tag_;
  typename Memory::template atomic<std::uint64_t> clear_began_; // Memory::clock() ticks
  alignas(64) typename Memory::template atomic<std::uint64_t> mask_;
  alignas(64) typename Memory::word words_[Words];
  Slot slots_[SlotCount];
  // Write hints, one line each, chosen by the caller's stack address: threads run on stacks of
  // their own, so a thread mostly meets only its own hint. They hold a count, nothing of a key.
  Hint hints_[hint_count];
};

} // namespace des_alg::key_register
