// The process-wide key register behind deskey, usekey, cpkey and des.
#pragma once

#include <atomic>
#include <cstdint>

namespace des_alg {

// Identifies the newest schedule in the register; changes with every write that lands.
using RegisterVersion = std::uint64_t;

// Where the version lives (key_register.cpp owns it; only register_version reads it here).
extern std::atomic<RegisterVersion> register_newest;

// The register's version now. A writing operation takes it when it starts: if another write
// lands before its own, the two overlapped, and its write is superseded at no cost.
inline RegisterVersion register_version() {
  return register_newest.load(std::memory_order_relaxed);
}

// Replaces the register with the 32 words at `schedule`, all at once as far as any reader can
// tell, unless a write has landed since `seen` (then this one counts as landing just before it).
// `schedule` must be the caller's private copy: it is read while the write is in flight.
void publish_schedule(const unsigned long* schedule, RegisterVersion seen);

// Copies the newest whole schedule in the register (never half of one write and half of
// another, never one that a completed later write had replaced).
void snapshot_schedule(unsigned long* into);

} // namespace des_alg
