// The register's slots, through the protocol itself on a two-slot pool: a writer held inside its
// fill holds one slot, the register's schedule the other, so a third write finds none free and
// says so (the library stops the process there: the header's bound); a derived write frees the
// register's slot, and the held writer, once let go, finds itself superseded and frees its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cipher/register/register_protocol.hpp"
#include "cipher/register/std_memory.hpp"

namespace {

using des_alg::key_register::StdMemory;

// The library's memory policy, with a hold in the slot fill of a thread that asks for one.
thread_local bool hold_my_fill = false;
std::atomic<bool> in_fill{false};
std::atomic<bool> let_go{false};

struct HeldMemory : StdMemory {
  template <std::size_t N> static void store_words(word* to, const unsigned long* from) {
    if (hold_my_fill) {
      in_fill = true;
      while (!let_go.load()) {
        std::this_thread::yield();
      }
    }
    StdMemory::store_words<N>(to, from);
  }
};

constexpr std::size_t words = 32;
using Register = des_alg::key_register::Register<HeldMemory, 2, words>;
Register reg; // zero, as the library's is at load

unsigned long schedule_for(unsigned long id, unsigned long (&s)[words]) {
  for (unsigned long i = 0; i < words; ++i) {
    s[i] = id << 40 | i;
  }
  return s[0];
}

TEST(RegisterSlots, AFullPoolIsReportedAndSweptSlotsComeBack) {
  unsigned long first[words], held[words], third[words], got[words];
  schedule_for(1, first);
  schedule_for(2, held);
  schedule_for(3, third);
  ASSERT_EQ(reg.publish_slot(reg.word(), first), Register::SlotWrite::landed);
  Register::SlotWrite held_outcome = Register::SlotWrite::no_slot;
  std::thread holder([&] {
    hold_my_fill = true;
    held_outcome = reg.publish_slot(reg.word(), held);
  });
  while (!in_fill.load()) {
    std::this_thread::yield();
  }
  EXPECT_EQ(reg.publish_slot(reg.word(), third), Register::SlotWrite::no_slot);
  ASSERT_TRUE(reg.read_whole(got).whole);
  EXPECT_EQ(got[0], first[0]) << "a write that found no slot wrote nothing";

  const des_alg::key_register::Word derived = 0x0200;
  reg.publish_word(derived, 0); // sweeps the first write's slot
  EXPECT_TRUE(reg.slot_is_clear(0));
  EXPECT_EQ(reg.publish_slot(reg.word(), third), Register::SlotWrite::landed);
  ASSERT_TRUE(reg.read_whole(got).whole);
  EXPECT_EQ(got[0], third[0]);

  let_go = true;
  holder.join();
  EXPECT_EQ(held_outcome, Register::SlotWrite::superseded);
  EXPECT_TRUE(reg.slot_is_clear(1)) << "the superseded writer freed its slot";
  reg.publish_word(derived, 0);
  EXPECT_TRUE(reg.slot_is_clear(0) && reg.slot_is_clear(1));
  EXPECT_TRUE(reg.cache_is_clear_or_holds(derived));
}

} // namespace
