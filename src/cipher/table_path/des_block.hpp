// des's work (api/exports.cpp): one block through the key register.
#pragma once

namespace des_alg {

// The block at `in` to `out` (in place is fine) under the register's schedule. Returns whether
// the schedule was derived here, which leaves key material below this frame.
bool block_through_register(unsigned char* in, unsigned char* out);

} // namespace des_alg
