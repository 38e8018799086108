// The process-wide key register behind deskey, usekey, cpkey and des.
#pragma once

namespace des_alg {

// Replaces the register with the 32 words at `schedule`, all at once as far as any reader can
// tell. `schedule` must be the caller's private copy: it is read while the write is in flight.
void publish_schedule(const unsigned long* schedule);

// Copies the newest whole schedule in the register (never half of one write and half of
// another, never one that a completed later write had replaced).
void snapshot_schedule(unsigned long* into);

} // namespace des_alg
