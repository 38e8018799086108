// The engine's round-key masks: the path the backend record names, for the circuit form the
// chain runs. Built for the baseline instruction set; each path lives in a file of its own.
#include "cipher/bitslice/round_key_masks.hpp"

#include "cipher/bitslice/key_flips.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/derivation/key_derivation.hpp"

namespace des_alg {

void make_round_key_masks(const Backend& backend, const unsigned char* key, bool decrypt,
                          CircuitForm form, RoundKeyMasks& out) {
#if defined(__aarch64__)
  static_cast<void>(backend);
  make_round_key_masks_neon(key, decrypt, form, out);
#else
  static_cast<void>(form);               // x86-64's forms share their flips (key_flips.hpp)
  if (backend.masks == MaskPath::avx2) { // from the gathered schedule, eight masks at a time
    unsigned long schedule[schedule_words];
    secret_independent_decryption_schedule(backend.derivation, key, schedule);
    make_round_key_masks_avx2(schedule, decrypt, flip_masks.of, out);
    return;
  }
  make_round_key_masks_from_key_bits(key, decrypt, out);
#endif
}

} // namespace des_alg
