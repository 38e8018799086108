// The key register's protocol under a model checker: the very code the library runs
// (register_protocol.hpp), on Relacy's atomics, which explore the reorderings a weakly ordered
// CPU (arm64) may make, unlike a run on this machine or under qemu-user on it.
//
// The model: schedules of two words, five slots (slot 0 and a pool of four: the two kept and one
// for each writer). Two writes land before the threads start, then two writers publish one
// schedule each while a reader takes two snapshots. Every execution must show:
//   - a snapshot is one landed write whole, never a superseded or torn one nor a cleared slot;
//   - snapshots in order of tickets, none older than the register when the reader started;
//   - at least one of the overlapping writes lands, each landed ticket once;
//   - afterwards every slot but the newest two is free and all zero.
#include <relacy/relacy.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "cipher/register/register_protocol.hpp"

namespace {

using des_alg::key_register::Order;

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
};

constexpr std::size_t slots = 5;
constexpr std::size_t words = 2;
using Register = des_alg::key_register::Register<RelacyMemory, slots, words>;

// Write `id` stores {id, ~id}, so that a mix of two writes or a cleared slot shows.
constexpr unsigned long first_word(unsigned long id) { return id; }
constexpr unsigned long second_word(unsigned long id) { return ~id; }

struct RegisterModel : rl::test_suite<RegisterModel, 3> {
  Register reg;
  // Filled by one thread each, read in after() once all have joined.
  unsigned long landed_ticket[2] = {0, 0}; // of writes 3 and 4, 0 if superseded
  std::uint64_t read_ticket[2] = {0, 0};
  unsigned long read_id[2] = {0, 0};

  bool write(unsigned long id) {
    const Register::Version seen = reg.version();
    const unsigned long w[words] = {first_word(id), second_word(id)};
    return reg.publish(w, seen);
  }

  void before() {
    RL_ASSERT(write(1)); // ticket 1
    RL_ASSERT(write(2)); // ticket 2: ticket 1's slot stays as the one before
  }

  void thread(unsigned index) {
    if (index < 2) {
      const unsigned long id = 3 + index;
      const Register::Version seen = reg.version();
      const unsigned long w[words] = {first_word(id), second_word(id)};
      if (reg.publish(w, seen)) {
        landed_ticket[index] = static_cast<unsigned long>(Register::ticket_of(seen) + 1);
      }
      return;
    }
    for (unsigned r = 0; r < 2; ++r) {
      unsigned long got[words];
      const Register::Version v = reg.snapshot(got);
      RL_ASSERT(got[1] == second_word(got[0])); // one write whole
      read_ticket[r] = Register::ticket_of(v);
      read_id[r] = got[0];
    }
  }

  void after() {
    RL_ASSERT(landed_ticket[0] != 0 || landed_ticket[1] != 0);
    RL_ASSERT(landed_ticket[0] != landed_ticket[1]);
    const auto id_of_ticket = [&](std::uint64_t t) -> unsigned long {
      if (t == 2) {
        return 2;
      }
      for (unsigned i = 0; i < 2; ++i) {
        if (landed_ticket[i] == t) {
          return 3 + i;
        }
      }
      return 0; // no write landed with this ticket
    };
    for (unsigned r = 0; r < 2; ++r) {
      RL_ASSERT(read_ticket[r] >= 2);                        // not older than at the start
      RL_ASSERT(read_id[r] == id_of_ticket(read_ticket[r])); // that ticket's write, landed
    }
    RL_ASSERT(read_ticket[0] <= read_ticket[1]);
    // Only the newest schedule and the one before it are left.
    unsigned long kept[words];
    const Register::Version newest = reg.snapshot(kept);
    std::size_t clear = 0;
    for (std::size_t i = 1; i < slots; ++i) {
      clear += reg.slot_is_clear(i) ? 1 : 0;
    }
    RL_ASSERT(clear == slots - 3 || (clear == slots - 2 && Register::slot_of(newest) == 0));
  }
};

} // namespace

int main(int argc, char** argv) {
  rl::test_params params;
  params.search_type = rl::sched_full; // hours; CI runs --bound 3
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--bound K | --random N]\n  full search of the register model, "
                  "of the executions with at most K preemptions, or N random "
                  "executions\n",
                  argv[0]);
      return 0;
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
  return rl::simulate<RegisterModel>(params) ? 0 : 1;
}
