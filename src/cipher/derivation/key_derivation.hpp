// Key derivation: an 8-byte key to its 32-word schedule for one direction.
#pragma once

namespace des_alg {

// Writes the schedule of the 8 bytes at `key` to `into` (32 words). Exactly SCHEDULE_DECRYPT
// selects decryption order; every other direction value encrypts. Parity bits are ignored.
// Gathered without any key-indexed load where the CPU allows (x86-64 with AVX-512 BITALG or
// AVX2, chosen once), else by tables.
void derive_schedule(const unsigned char* key, short direction, unsigned long* into);

// The gathered derivation this CPU runs, or null where it has none.
using Derivation = void (*)(const unsigned char* key, short direction, unsigned long* into);
Derivation gathered_derivation();

// The same by PC2 tables, which it indexes with key bits: every CPU's fallback.
void derive_schedule_by_tables(const unsigned char* key, short direction, unsigned long* into);

} // namespace des_alg
