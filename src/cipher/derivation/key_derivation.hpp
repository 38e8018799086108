// Key derivation: an 8-byte key to its 32-word schedule for one direction.
#pragma once

#include "cipher/common/backend.hpp"

namespace des_alg {

using Derivation = void (*)(const unsigned char* key, short direction, unsigned long* into);

// Each path's derivation, by DerivationPath (a path the architecture lacks has the tables').
extern const Derivation derivations[4];

// The derivation of `path` (one the CPU runs: derivation_paths in backend.hpp).
__attribute__((always_inline)) inline Derivation derivation_of(DerivationPath path) {
  return derivations[static_cast<unsigned>(path)];
}

// Writes the schedule of the 8 bytes at `key` to `into` (32 words). Exactly SCHEDULE_DECRYPT
// selects decryption order; every other direction value encrypts. Parity bits are ignored.
// The backend record's path: gathered without any key-indexed load where the CPU allows (x86-64
// with AVX-512 BITALG or AVX2, arm64), else by tables.
__attribute__((always_inline)) inline void derive_schedule(const unsigned char* key,
                                                           short direction, unsigned long* into) {
  derivation_of(backend().derivation)(key, direction, into);
}

// The same by PC2 tables, which it indexes with key bits: every CPU's fallback.
void derive_schedule_by_tables(const unsigned char* key, short direction, unsigned long* into);

// The decryption schedule of `key` with no key-dependent branch or address, as the engine's runs
// leave it in the register: gathered where `path` is a gather, else ORed together from
// per-key-bit images under masks (secret_independent_schedule.cpp).
void secret_independent_decryption_schedule(DerivationPath path, const unsigned char* key,
                                            unsigned long* into);

} // namespace des_alg
