// The process-wide key register behind deskey, usekey, cpkey and des.
#pragma once

namespace des_alg {

enum class PairOrder { as_given, reversed };

// Replaces the register with the 32 words at `schedule`, all at once as far as any reader can
// tell. With PairOrder::reversed the round-key pairs go in in reverse order (each pair keeping
// its even element first), which turns an encryption schedule into the decryption one.
void publish_schedule(const unsigned long* schedule, PairOrder order = PairOrder::as_given);

// Copies a consistent view of the register (never half of one write and half of another).
void snapshot_schedule(unsigned long* into);

} // namespace des_alg
