// The key register: the protocol of register_protocol.hpp on std::atomic, in static storage, and
// the work of the three calls that are only the register's (deskey, usekey, cpkey: exports.cpp).
// All zero at load is its valid first state: the all-zero key's word, an empty cache and every slot
// free.
#include "cipher/register/key_register.hpp"

#include <cstring>

#include "cipher/common/compiler.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/wipe.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/derivation/key_recovery.hpp"
#include "cipher/register/register_protocol.hpp"
#include "cipher/register/std_memory.hpp"
#include "des_alg.h"

namespace des_alg {
namespace {

using Register = key_register::Register<key_register::StdMemory, register_slots, schedule_words>;

// Zero-initialised, with no constructor to run at load.
Register the_register;

// The word's bytes are the key's, so the derivation reads them as a key (it ignores the parity
// bits, where the word keeps its flags).
void derive_from_word(RegisterWord w, unsigned long* into) {
  unsigned char key[8];
  std::memcpy(key, &w, sizeof key);
  derive_schedule(key, (w & key_register::decrypt_flag) != 0 ? SCHEDULE_DECRYPT : SCHEDULE_ENCRYPT,
                  into);
  wipe(key, sizeof key);
}

RegisterWord word_of_key(const unsigned char* key, short direction) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, key, sizeof bytes);
  return key_register::derived_word(bytes, direction == SCHEDULE_DECRYPT);
}

// A slot write meets a full pool only past the bound of slot holders (every slot held by a
// writer or the register's, after a sweep): then the process stops here, rather than spin
// unseen or lose the write.
void publish_in_slot(RegisterWord seen, const unsigned long* words) {
  if (the_register.publish_slot(seen, words) == Register::SlotWrite::no_slot) {
    __builtin_trap();
  }
}

// The caller's words are copied first, so nothing the caller's memory does (a page fault, say)
// can happen while a slot is held. Its frames, with the copy, the recovered key and the two
// derivations that test it, go deeper than the usual scrub: usekey clears register_scrub_bytes.
} // namespace

DES_ALG_NOINLINE void publish_words(const unsigned long* from) {
  unsigned long words[schedule_words];
  std::memcpy(words, from, sizeof words);
  const RegisterWord seen = the_register.word();
  unsigned char key[8];
  short direction = SCHEDULE_ENCRYPT;
  if (recover_key(words, key, &direction)) {
    // usekey has the schedule already: the cache may as well hold it.
    the_register.publish_word(word_of_key(key, direction),
                              reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), words);
  } else {
    publish_in_slot(seen, words);
  }
  wipe(key, sizeof key);
  wipe(words);
}

namespace {

// A reader's derivation, in a frame of its own that the reader's scrub clears. The schedule goes
// through private storage: the cache must not read memory the caller may be changing.
DES_ALG_NOINLINE void read_schedule_by_deriving(RegisterWord w, unsigned long* into) {
  unsigned long scratch[schedule_words];
  derive_from_word(w, scratch);
  the_register.offer_read(w, scratch);
  std::memcpy(into, scratch, sizeof scratch);
}

} // namespace

// Aligned to a cache line: deskey is little more than this call, and its time otherwise moves
// with where the linker happens to place the function.
DES_ALG_NOINLINE __attribute__((aligned(64))) void publish_key(const unsigned char* key,
                                                               short direction) {
  the_register.publish_word(word_of_key(key, direction),
                            reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
}

bool read_schedule(unsigned long* into) {
  const Register::Read r = the_register.read_whole(into);
  if (r.whole) {
    return false;
  }
  read_schedule_by_deriving(r.word, into);
  return true;
}

} // namespace des_alg
