// The ECB operations behind des_enc, des_dec and des_key (api/exports.cpp), each in a frame of
// its own that the caller's scrub then clears.
#pragma once

#include <cstddef>

#include "des_alg.h"

namespace des_alg {

// `blocks` blocks at `data` in place under the caller's 8-byte `key` (which may lie in `data`),
// leaving the register naming the key's decryption schedule. Returns how deep the stack it used
// must be scrubbed: 0 for the usual scrub, else that depth.
std::size_t ecb_blocks(const unsigned char* key, unsigned char* data, int blocks, bool encrypt);

// Both schedules of the caller's `key` into `ctx` (derived in private storage, then copied out),
// leaving the register naming the decryption schedule. The usual scrub clears its frames.
void ecb_fill_ctx(des_ctx* ctx, const unsigned char* key);

} // namespace des_alg
