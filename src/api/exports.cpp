// The library's seven exported functions, the whole native interface of des_alg.h. Each does its
// work in a function of a room below (kept out of line, so that its frames lie below this one),
// then clears what that work leaves: the stack under it, and the registers its callees may
// change. Calls run one way: the Java bridge calls in here, and this file into the ECB
// operations and the cipher core.
#include <cstddef>

#include "cipher/common/clear_registers.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/register/key_register.hpp"
#include "cipher/table_path/des_block.hpp"
#include "des_alg.h"
#include "modes/ecb.hpp"

namespace {

void scrub_after(std::size_t depth) {
  if (depth == 0) {
    des_alg::scrub_stack();
  } else {
    des_alg::scrub_stack_deep(depth);
  }
}

} // namespace

// deskey derives nothing: the key passes through registers alone, which it clears.
void deskey(unsigned char* key, short direction) {
  des_alg::publish_key(key, direction);
  des_alg::clear_general_registers();
}

void usekey(unsigned long* from) {
  des_alg::publish_words(from);
  des_alg::scrub_stack_deep(des_alg::register_scrub_bytes);
  des_alg::clear_vector_registers(); // the copies'
  des_alg::clear_general_registers();
}

// A schedule derived here leaves key material in the stack and in any register: the scrub
// clears both. A copy from the cache or a slot runs baseline code alone.
void cpkey(unsigned long* into) {
  if (des_alg::read_schedule(into)) {
    des_alg::scrub_stack_deep(des_alg::register_scrub_bytes);
    return;
  }
  des_alg::clear_baseline_vector_registers(); // the copy's
  des_alg::clear_general_registers();
}

// The same for des: otherwise only baseline code ran.
void des(unsigned char* in, unsigned char* out) {
  if (des_alg::block_through_register(in, out)) {
    des_alg::scrub_stack_deep(des_alg::register_scrub_bytes);
    return;
  }
  des_alg::clear_baseline_vector_registers(); // the schedule's copy
  des_alg::clear_general_registers();         // round keys and halves
}

void des_key(des_ctx* ctx, unsigned char* key) {
  des_alg::ecb_fill_ctx(ctx, key);
  des_alg::scrub_stack();
}

void des_enc(unsigned char* key, unsigned char* data, int blocks) {
  scrub_after(des_alg::ecb_blocks(key, data, blocks, true));
}

void des_dec(unsigned char* key, unsigned char* data, int blocks) {
  scrub_after(des_alg::ecb_blocks(key, data, blocks, false));
}
