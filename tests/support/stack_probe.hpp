// Reading the dead stack below a caller after an operation ran there: what key material it
// left (the residue tests), and how deep it reached (the variant stack test).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cipher/common/stack_scrub.hpp"
#include "support/sanitizers.hpp"

namespace des_test {

// Below the caller: the deepest scrub and the frames of the calls that lead to it.
constexpr std::size_t depth = des_alg::deep_scrub_bytes + 1024;
using Dump = std::array<unsigned char, depth>;
using Operation = void (*)(unsigned char* key);
constexpr unsigned char fill = 0xa5;

inline std::uintptr_t stack_pointer() {
  std::uintptr_t sp = 0;
#if defined(__x86_64__)
  __asm__ __volatile__("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
  __asm__ __volatile__("mov %0, sp" : "=r"(sp));
#endif
  return sp;
}

// The `depth` bytes below this function's frame after `op` ran there. Both loops make no call,
// so nothing but `op` touches the area in between. Key and result always live at the same
// addresses, so that registers the library saves on the stack hold the same values every time.
inline unsigned char probe_key[8];
inline Dump probe_out;

// The library's prologues save the caller's callee-saved registers in the area, so those must
// not hold the test's own changing values (a loop counter, say): they are zeroed around `op`.
inline void zero_callee_saved_registers() {
#if defined(DES_TEST_SANITIZED)
#elif defined(__x86_64__) && defined(__OPTIMIZE__)
  __asm__ __volatile__("xor %%ebx, %%ebx\n\txor %%ebp, %%ebp\n\txor %%r12d, %%r12d\n\t"
                       "xor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\txor %%r15d, %%r15d"
                       :
                       :
                       : "rbx", "rbp", "r12", "r13", "r14", "r15");
#elif defined(__x86_64__)
  // Unoptimised, rbp is this frame's pointer: it holds the same address at every probe.
  __asm__ __volatile__("xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\t"
                       "xor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\txor %%r15d, %%r15d"
                       :
                       :
                       : "rbx", "r12", "r13", "r14", "r15");
#elif defined(__aarch64__)
  __asm__ __volatile__("mov x19, xzr\n\tmov x20, xzr\n\tmov x21, xzr\n\tmov x22, xzr\n\t"
                       "mov x23, xzr\n\tmov x24, xzr\n\tmov x25, xzr\n\tmov x26, xzr\n\t"
                       "mov x27, xzr\n\tmov x28, xzr"
                       :
                       :
                       : "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28");
#endif
}

__attribute__((noinline)) inline void probe_at_fixed_addresses(Operation op) {
  unsigned char* key = probe_key;
  Dump* out = &probe_out;
  auto* below = reinterpret_cast<volatile unsigned char*>(stack_pointer() - depth);
  for (std::size_t i = 0; i < depth; ++i) {
    below[i] = fill;
  }
  zero_callee_saved_registers();
  op(key);
  below = reinterpret_cast<volatile unsigned char*>(stack_pointer() - depth);
  for (std::size_t i = 0; i < depth; ++i) {
    (*out)[i] = below[i];
  }
}

inline void probe(Operation op, const unsigned char* key, Dump* out) {
  std::memcpy(probe_key, key, sizeof probe_key);
  probe_at_fixed_addresses(op);
  *out = probe_out;
}

// Key bits (of 56) whose value shows in the dead stack, and random keys (of `tries`) that leave
// any byte different from the all-zero key's, ignoring bytes that differ between two runs with
// the same key (tickets, say: not key material).
struct Residue {
  int bits_located = 0;
  int keys_showing = 0;
};

inline Residue residue_of(Operation op, int tries) {
  unsigned char zero[8] = {};
  static Dump base, again, other;
  probe(op, zero, &base); // the first call also binds the symbol, deep in the stack
  probe(op, zero, &base);
  probe(op, zero, &again);
  std::vector<bool> noise(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    noise[i] = base[i] != again[i];
  }
  auto differs = [&](const Dump& d) {
    for (std::size_t i = 0; i < depth; ++i) {
      if (!noise[i] && d[i] != base[i]) {
        return true;
      }
    }
    return false;
  };
  Residue r;
  for (unsigned bit = 0; bit < 64; ++bit) {
    if (bit % 8 == 7) {
      continue; // parity bits are not key bits
    }
    unsigned char key[8] = {};
    key[bit / 8] = static_cast<unsigned char>(0x80U >> (bit % 8));
    probe(op, key, &other);
    r.bits_located += differs(other);
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < tries; ++i) {
    const std::uint64_t k = rng();
    unsigned char key[8];
    std::memcpy(key, &k, 8);
    probe(op, key, &other);
    r.keys_showing += differs(other);
  }
  return r;
}

// How many bytes below the caller `op` wrote to (with the all-zero key).
inline std::size_t stack_reached(Operation op) {
  unsigned char zero[8] = {};
  static Dump d;
  probe(op, zero, &d);
  probe(op, zero, &d);
  std::size_t i = 0;
  while (i < depth && d[i] == fill) {
    ++i;
  }
  return depth - i;
}

} // namespace des_test
