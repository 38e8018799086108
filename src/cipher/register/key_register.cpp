// The key register: the protocol of register_protocol.hpp on std::atomic, in static storage.
// All zero at load is its valid first state: ticket 0 in slot 0, the all-zero key's schedule, and
// every other slot free.
#include "cipher/register/key_register.hpp"

#include <cstring>

#include "cipher/common/clear_registers.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/wipe.hpp"
#include "cipher/register/register_protocol.hpp"
#include "cipher/register/std_memory.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

using Register = key_register::Register<key_register::StdMemory, register_slots, schedule_words>;
static_assert(register_slots - 1 >= 2 * register_max_threads + 2,
              "a slot for every thread in a register call, beyond the two kept, twice over");

// Zero-initialised, with no constructor to run at load.
Register the_register;

} // namespace

RegisterVersion register_version() { return the_register.version(); }

void publish_schedule(const unsigned long* schedule, RegisterVersion seen) {
  the_register.publish(schedule, seen);
}

void snapshot_schedule(unsigned long* into) { the_register.snapshot(into); }

} // namespace des_alg

// The caller's words are copied before the write starts, so nothing the caller's memory does (a
// page fault, say) can happen while a slot is held.
void usekey(unsigned long* from) {
  unsigned long words[des_alg::schedule_words];
  std::memcpy(words, from, sizeof words);
  des_alg::publish_schedule(words, des_alg::register_version());
  des_alg::wipe(words);
  des_alg::clear_vector_registers(); // the copy's
  des_alg::clear_general_registers();
}

// A reader holds up no one, so it may copy straight into the caller's memory.
void cpkey(unsigned long* into) {
  des_alg::snapshot_schedule(into);
  des_alg::clear_vector_registers(); // the copy's
  des_alg::clear_general_registers();
}
