// nettle's DES behind a small wrapper: its `struct des_ctx` clashes with this library's record of
// the same name, so the two never meet in one translation unit.
#pragma once

#include <cstddef>

namespace nettle_peer {

struct Context {
  alignas(8) unsigned char storage[256];
};

void set_key(Context& ctx, const unsigned char* key);
void encrypt(const Context& ctx, std::size_t length, unsigned char* dst, const unsigned char* src);

} // namespace nettle_peer
