// x86-64's generated rounds (generated/x86_rounds.hpp): each pass of two rounds as one asm block,
// its S-boxes overlapped and register-allocated by the generator, which the compilers' one S-box
// at a time leaves to the core's window. The planes they read and fold into are the transform's,
// as checked here, and their round-key masks the two-input form's (key_groups.hpp); a policy
// takes them through WithGeneratedRounds.
#pragma once

#include <cstdint>

#include "cipher/bitslice/generated/x86_rounds.hpp"
#include "cipher/bitslice/planes.hpp"

namespace des_alg {
namespace {
namespace bitslice {

static_assert(slots_match_planes(x86_rounds::input_slots, x86_rounds::output_slots),
              "the generated rounds read and fold the planes where the transform keeps them");

// A generated pass: rounds_<encoding>(left, right, key, copies).
using GeneratedPass = void (*)(void*, void*, const std::uint32_t*, void*);

// `Base` with each pass of two rounds the generated block `pass`, made for lanes of `lane_bytes`
// with room for `copies` lanes of its inputs' copies. MemorySanitizer builds keep Base's circuits:
// it reports an asm's poisoned operands.
template <typename Base, unsigned lane_bytes, unsigned copies, GeneratedPass pass>
struct WithGeneratedRounds : Base {
#ifndef DES_ALG_MEMORY_SANITIZED
  static constexpr bool runs_generated_rounds = true;
  static constexpr unsigned round_copies = copies;
  template <typename L>
  static void rounds(L (&left)[32], L (&right)[32], const KeyWord* key, L* into) {
    static_assert(sizeof(L) == lane_bytes, "the lanes the block was generated for");
    pass(left, right, key, into);
  }
#endif
};

} // namespace bitslice
} // namespace
} // namespace des_alg
