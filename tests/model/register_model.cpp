// The key register's protocol under a model checker: the very code the library runs
// (register_protocol.hpp), on Relacy's atomics, which explore the reorderings a weakly ordered
// CPU (arm64) may make, unlike a run on this machine or under qemu-user on it.
//
// Schedules of two words: a derived word w derives {w + 1, w + 2}, and slot write `id` stores
// {id << 32, id << 32 | 1}, so that a mix of two writes, a cleared slot or a cache holding
// another word's schedule shows. Three models, each with two writers and a reader (or two):
//   - derived writes and reads through the cache (fills racing clears);
//   - a slot write, its slot reused, beside derived writes;
//   - two readers filling the cache while a write lands that fills it too (usekey's).
// Every execution must show: each read is one write whole, for the word it read; no read older
// than the register when the reader started, and a thread's reads in the order of the word's
// writes; afterwards, once one more write has landed, no slot and no cache holding anything but
// that write's schedule.
#include <relacy/relacy.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "cipher/register/register_protocol.hpp"

namespace {

using des_alg::key_register::Order;
using des_alg::key_register::Word;

struct RelacyMemory {
  // Relacy wants every atomic stored before it is read; the library's are zero from load.
  template <typename T> struct atomic : rl::atomic<T> {
    atomic() { this->store(T(0), rl::mo_relaxed, RL_INFO); }
  };

  static rl::memory_order order(Order o) {
    switch (o) {
    case Order::acquire:
      return rl::mo_acquire;
    case Order::release:
      return rl::mo_release;
    case Order::acq_rel:
      return rl::mo_acq_rel;
    case Order::seq_cst:
      return rl::mo_seq_cst;
    case Order::relaxed:
      break;
    }
    return rl::mo_relaxed;
  }
  using word = atomic<unsigned long>;
  template <std::size_t N> static void store_words(word* to, const unsigned long* from) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i].store(from[i], rl::mo_relaxed, RL_INFO);
    }
  }
  template <std::size_t N> static void load_words(unsigned long* to, const word* from) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i] = from[i].load(rl::mo_relaxed, RL_INFO);
    }
  }
  template <std::size_t N> static void clear_words(word* to) {
    for (std::size_t i = 0; i < N; ++i) {
      to[i].store(0, rl::mo_relaxed, RL_INFO);
    }
  }
  static void fence(Order o) { rl::atomic_thread_fence(order(o), RL_INFO); }
  // Time stands still: a clear at work always stands for a write's own, which is the case that
  // must leave nothing behind while every clearer runs to its end.
  static std::uint64_t clock() { return 0; }
  static constexpr std::uint64_t stuck_ticks = 1;
  static constexpr std::uint64_t calm_ticks = 0; // readers fill whenever they may
  template <typename T> static T load(const atomic<T>& a, Order o) {
    return a.load(order(o), RL_INFO);
  }
  template <typename T> static void store(atomic<T>& a, T v, Order o) {
    a.store(v, order(o), RL_INFO);
  }
  template <typename T>
  static bool compare_exchange(atomic<T>& a, T& expected, T desired, Order success, Order failure) {
    return a.compare_exchange_strong(expected, desired, order(success), RL_INFO, order(failure),
                                     RL_INFO);
  }
  template <typename T> static T fetch_add(atomic<T>& a, T v, Order o) {
    return a.fetch_add(v, order(o), RL_INFO);
  }
  template <typename T> static void fetch_and(atomic<T>& a, T v, Order o) {
    a.fetch_and(v, order(o), RL_INFO);
  }
};

constexpr std::size_t slots = 2;
constexpr std::size_t words = 2;
using Register = des_alg::key_register::Register<RelacyMemory, slots, words>;

// Derived words: key bytes with the parity bits clear, here small multiples of 2 << 9.
constexpr Word derived(unsigned n) { return Word{n} << 10; }
constexpr unsigned long slot_id_base = 100;

void derive(Word w, unsigned long* into) {
  into[0] = static_cast<unsigned long>(w) + 1;
  into[1] = static_cast<unsigned long>(w) + 2;
}

struct Read {
  Word word = 0;
  unsigned long got[words] = {0, 0};
};

// What a read must hold for the word it read: the derivation, or the slot write's words.
bool whole(const Read& r, const unsigned long (&slot_words)[3][words]) {
  if (!des_alg::key_register::is_slot_word(r.word)) {
    unsigned long want[words];
    derive(r.word, want);
    return r.got[0] == want[0] && r.got[1] == want[1];
  }
  for (const auto& s : slot_words) {
    if (r.got[0] == s[0] && r.got[1] == s[1]) {
      return true;
    }
  }
  return false;
}

Read read(Register& reg) {
  Read r;
  const Register::Read whole = reg.read_whole(r.got);
  r.word = whole.word;
  if (!whole.whole) {
    derive(r.word, r.got);
    reg.offer_read(r.word, r.got);
  }
  return r;
}

// After the threads: one more write, then nothing but its schedule may be left.
void one_more_write_leaves_only_it(Register& reg) {
  const Word last = derived(9);
  reg.publish_word(last, 0);
  Read r = read(reg);
  RL_ASSERT(r.word == last);
  for (std::size_t i = 0; i < slots; ++i) {
    RL_ASSERT(reg.slot_is_clear(i));
  }
  RL_ASSERT(reg.cache_is_clear_or_holds(last));
}

// Two derived writers and a reader that reads twice, filling the cache each time it misses.
struct DerivedModel : rl::test_suite<DerivedModel, 3> {
  Register reg;
  Read reads[2];
  const unsigned long no_slots[3][words] = {};

  void before() {
    reg.publish_word(derived(1), 0);
    Read warm = read(reg); // the cache holds word 1
    RL_ASSERT(warm.word == derived(1));
  }
  void thread(unsigned index) {
    if (index < 2) {
      reg.publish_word(derived(2 + index), index + 1);
      return;
    }
    reads[0] = read(reg);
    reads[1] = read(reg);
  }
  void after() {
    for (const Read& r : reads) {
      RL_ASSERT(whole(r, no_slots));
      RL_ASSERT(r.word == derived(1) || r.word == derived(2) || r.word == derived(3));
    }
    // Coherence of the one word: once a read saw a write, a later read sees it or a later one.
    RL_ASSERT(!(reads[0].word != derived(1) && reads[1].word == derived(1)));
    one_more_write_leaves_only_it(reg);
  }
};

// A slot write (its slot reused: slot 0 held an earlier slot write) and a derived write, and a
// reader reading twice.
struct SlotModel : rl::test_suite<SlotModel, 3> {
  Register reg;
  Read reads[2];
  Register::SlotWrite outcome = Register::SlotWrite::no_slot;
  unsigned long slot_words[3][words] = {};

  void before() {
    for (unsigned id = 0; id < 3; ++id) {
      slot_words[id][0] = (slot_id_base + id) << 32;
      slot_words[id][1] = (slot_id_base + id) << 32 | 1;
    }
    RL_ASSERT(reg.publish_slot(reg.word(), slot_words[0]) == Register::SlotWrite::landed);
    reg.publish_word(derived(1), 0); // slot 0 swept and free again
    RL_ASSERT(reg.slot_is_clear(0));
  }
  void thread(unsigned index) {
    if (index == 0) {
      outcome = reg.publish_slot(reg.word(), slot_words[1]);
      return;
    }
    if (index == 1) {
      reg.publish_word(derived(2), 1);
      return;
    }
    reads[0] = read(reg);
    reads[1] = read(reg);
  }
  void after() {
    RL_ASSERT(outcome != Register::SlotWrite::no_slot);
    for (const Read& r : reads) {
      RL_ASSERT(whole(r, slot_words));
      if (des_alg::key_register::is_slot_word(r.word)) {
        RL_ASSERT(outcome == Register::SlotWrite::landed && r.got[0] == slot_words[1][0]);
      }
    }
    one_more_write_leaves_only_it(reg);
  }
};

// Two readers, each filling the cache when it misses, while a write lands.
struct FillModel : rl::test_suite<FillModel, 3> {
  Register reg;
  Read reads[2];
  const unsigned long no_slots[3][words] = {};

  void before() { reg.publish_word(derived(1), 0); }
  void thread(unsigned index) {
    if (index == 0) { // as usekey does, with the schedule in hand for the cache
      unsigned long schedule[words];
      derive(derived(2), schedule);
      reg.publish_word(derived(2), 1, schedule);
      return;
    }
    reads[index - 1] = read(reg);
  }
  void after() {
    for (const Read& r : reads) {
      RL_ASSERT(whole(r, no_slots));
    }
    one_more_write_leaves_only_it(reg);
  }
};

} // namespace

int main(int argc, char** argv) {
  rl::test_params params;
  params.search_type = rl::sched_full; // long; CI runs --bound 3
  std::string model;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--bound K | --random N] [--model derived|slot|fill]\n  full "
                  "search of the register models (or the one named), of the executions with at "
                  "most K preemptions, or N random executions\n",
                  argv[0]);
      return 0;
    }
    if (arg == "--model" && i + 1 < argc) {
      model = argv[++i];
      if (model != "derived" && model != "slot" && model != "fill") {
        std::fprintf(stderr, "%s: unknown model '%s' (see --help)\n", argv[0], model.c_str());
        return 2;
      }
      continue;
    }
    if (arg == "--bound" && i + 1 < argc) {
      params.search_type = rl::sched_bound;
      params.context_bound = static_cast<unsigned>(std::stoul(argv[++i]));
      continue;
    }
    if (arg == "--random" && i + 1 < argc) {
      params.search_type = rl::sched_random;
      params.iteration_count = std::stoul(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", argv[0], argv[i]);
    return 2;
  }
  const bool failed =
      ((model.empty() || model == "derived") && !rl::simulate<DerivedModel>(params)) ||
      ((model.empty() || model == "slot") && !rl::simulate<SlotModel>(params)) ||
      ((model.empty() || model == "fill") && !rl::simulate<FillModel>(params));
  return failed ? 1 : 0;
}
