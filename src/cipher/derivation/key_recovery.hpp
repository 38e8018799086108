// A schedule back to the key that derives it: the first two round keys hold every bit of C and
// D between them, so each of the 56 significant key bits is read from one fixed schedule bit,
// and deriving that key again tells whether it derives the whole schedule.
#pragma once

namespace des_alg {

// If some key derives the 32 words at `schedule` (every bit, gap and upper bits included) for
// some direction, writes one such key (parity bits clear) to `key`, its direction to
// `direction` and returns true. Reads the schedule at fixed places and derives by the path
// derive_schedule takes; branches only on whether a schedule has bits outside the 6-bit fields
// and on how it compares with derived ones, never on a key bit alone. Key material is left in the
// stack below: the caller scrubs it.
bool recover_key(const unsigned long* schedule, unsigned char* key, short* direction);

} // namespace des_alg
