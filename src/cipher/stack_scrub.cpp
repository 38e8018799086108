// scrub_stack: a frame of scrub_bytes zeros laid over whatever the caller's callees left.
#include "stack_scrub.hpp"

#include <cstring>

namespace des_alg {

DES_ALG_NOINLINE void scrub_stack() {
  unsigned char area[scrub_bytes];
  std::memset(area, 0, sizeof area);
  // The zeroed area counts as read, so the stores cannot be dropped as dead.
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

} // namespace des_alg
