// The process-wide key register behind deskey, usekey, cpkey and des.
#pragma once

namespace des_alg {

// Replaces the register with the 32 words at `schedule`, all at once as far as any reader can
// tell.
void publish_schedule(const unsigned long* schedule);

// Copies a consistent view of the register (never half of one write and half of another).
void snapshot_schedule(unsigned long* into);

} // namespace des_alg
