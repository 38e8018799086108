/*
 * Forwards key setup and ECB encryption to nettle, treating the wrapper's raw storage as nettle's
 * context; the assertion stops the build if that storage is too small.
 */
#include "nettle_peer.hpp"

#include <nettle/des.h>

namespace nettle_peer {

static_assert(sizeof(struct des_ctx) <= sizeof(Context::storage), "room for nettle's context");

void set_key(Context& ctx, const unsigned char* key) {
  nettle_des_set_key(reinterpret_cast<struct des_ctx*>(ctx.storage), key);
}

void encrypt(const Context& ctx, std::size_t length, unsigned char* dst, const unsigned char* src) {
  nettle_des_encrypt(reinterpret_cast<const struct des_ctx*>(ctx.storage), length, dst, src);
}

} // namespace nettle_peer
