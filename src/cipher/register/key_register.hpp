// The process-wide key register behind deskey, usekey, cpkey and des.
#pragma once

#include <cstddef>
#include <cstdint>

namespace des_alg {

// Identifies the newest schedule in the register; changes with every write that lands.
using RegisterVersion = std::uint64_t;

// How many threads may be inside register calls at once (a thread that left one unfinished
// counting for good), for every write to finish in a bounded number of its own steps; the header
// states it. The pool has a slot for each of them beyond the two it keeps, twice over.
inline constexpr std::size_t register_max_threads = 64;
inline constexpr std::size_t register_slots = 2 * register_max_threads + 4;

// The register's version now. A writing operation takes it when it starts: if another write
// lands before its own, the two overlapped, and its write is superseded at no cost.
RegisterVersion register_version();

// Replaces the register with the 32 words at `schedule`, all at once as far as any reader can
// tell, unless a write has landed since `seen` (then this one counts as landing just before it).
// `schedule` must be the caller's private copy: it is read while the write is in flight.
void publish_schedule(const unsigned long* schedule, RegisterVersion seen);

// Copies the newest whole schedule in the register (never half of one write and half of
// another, never one that a completed later write had replaced).
void snapshot_schedule(unsigned long* into);

} // namespace des_alg
