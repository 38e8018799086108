// The process-wide key register behind deskey, usekey, cpkey and des: one word naming the newest
// schedule (register_protocol.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg {

using RegisterWord = std::uint64_t;

// How many calls may hold a slot at once (a call stopped for good holding one for good): usekey
// of a schedule no key derives, while it writes, and a call that sweeps a slot, while it clears
// it. The header states it. The pool has a slot for each, and one for the register's schedule.
inline constexpr std::size_t register_slot_holders = 63;
inline constexpr std::size_t register_slots = register_slot_holders + 1;

// Makes the register hold the schedule `key` (8 bytes) derives for `direction`: one store of its
// word, skipped when the register holds it already. A writing operation does this first, so
// that the store lands while the operation works on.
void publish_key(const unsigned char* key, short direction);

// Makes the register hold the 32 words at `from` (usekey): the word of the key that derives
// them, or, when no key does, the words whole in a slot. Its frames go deeper than the usual
// scrub: the caller clears register_scrub_bytes.
void publish_words(const unsigned long* from);

// How deep the stack of a call that derives inside the register (a reader's derivation, usekey's
// test of a schedule) must be scrubbed: deeper than the usual scrub, as the residue test shows.
inline constexpr std::size_t register_scrub_bytes = 1024;

// Copies the newest schedule into `into` (never a mix of two writes, never one that a completed
// later write had replaced). True if it derived it, which leaves key material in the stack below
// the caller: scrub register_scrub_bytes.
bool read_schedule(unsigned long* into);

} // namespace des_alg
