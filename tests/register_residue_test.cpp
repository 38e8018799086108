// No key material in the CPU's registers after a call: the registers a callee may change (on
// x86-64 the general-purpose caller-saved ones, xmm/ymm/zmm0-31 and the AVX-512 masks; on arm64
// x0-x17, v0-v7, v16-v31 and the upper halves of v8-v15) are read right after each call returns,
// with nothing in between, for two keys (and two data buffers), and must not differ.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "des_alg.h"
#include "support/sanitizers.hpp"

namespace {

// What the probe stores: general-purpose registers, then vector registers at their full width.
struct Dump {
  // x86-64 fills the first 9 slots, rax to r11, and arm64 all 18, x0 to x17.
  std::uint64_t gp[18];
  // A register has a 64-byte slot whatever the probe's width, so register n starts at 192 + 64 * n
  // in the dump; a narrower store leaves the rest of the slot as it was.
  alignas(64) unsigned char vec[32][64];
  // Written only at width 2, and then only the low 16 bits of each slot, since kmovw stores a
  // word.
  std::uint64_t masks[8];
};

} // namespace

// probe_registers(fn, out, width): zeroes the registers the dump covers, calls fn(), stores them
// into out. width: 0 = 16-byte vectors, 1 = 32-byte (AVX), 2 = 64-byte (AVX-512F: all 32 and
// the masks).
extern "C" void probe_registers(void (*fn)(), Dump* out, int width);

#if defined(__x86_64__)
// rbx, r12 and r13 keep out, width and fn across the call because a callee must preserve them;
// their three pushes also leave the stack 16-byte aligned at the call. Zeroing first gives a
// register the callee never touches the same value in both runs. vzeroall reaches only registers 0
// to 15, so width 2 clears 16 to 31 and the masks separately before falling through to it. The
// stores must directly follow the call, as any other code could overwrite what it left.
__asm__(R"(
  .text
  .p2align 4
  .type probe_registers, @function
probe_registers:
  push %rbx
  push %r12
  push %r13
  mov %rsi, %rbx
  mov %edx, %r12d
  mov %rdi, %r13
  cmp $2, %r12d
  jne 1f
  vpxord %zmm16, %zmm16, %zmm16
  vpxord %zmm17, %zmm17, %zmm17
  vpxord %zmm18, %zmm18, %zmm18
  vpxord %zmm19, %zmm19, %zmm19
  vpxord %zmm20, %zmm20, %zmm20
  vpxord %zmm21, %zmm21, %zmm21
  vpxord %zmm22, %zmm22, %zmm22
  vpxord %zmm23, %zmm23, %zmm23
  vpxord %zmm24, %zmm24, %zmm24
  vpxord %zmm25, %zmm25, %zmm25
  vpxord %zmm26, %zmm26, %zmm26
  vpxord %zmm27, %zmm27, %zmm27
  vpxord %zmm28, %zmm28, %zmm28
  vpxord %zmm29, %zmm29, %zmm29
  vpxord %zmm30, %zmm30, %zmm30
  vpxord %zmm31, %zmm31, %zmm31
  kxorw %k0, %k0, %k0
  kxorw %k1, %k1, %k1
  kxorw %k2, %k2, %k2
  kxorw %k3, %k3, %k3
  kxorw %k4, %k4, %k4
  kxorw %k5, %k5, %k5
  kxorw %k6, %k6, %k6
  kxorw %k7, %k7, %k7
1:
  cmp $0, %r12d
  je 2f
  vzeroall
  jmp 3f
2:
  pxor %xmm0, %xmm0
  pxor %xmm1, %xmm1
  pxor %xmm2, %xmm2
  pxor %xmm3, %xmm3
  pxor %xmm4, %xmm4
  pxor %xmm5, %xmm5
  pxor %xmm6, %xmm6
  pxor %xmm7, %xmm7
  pxor %xmm8, %xmm8
  pxor %xmm9, %xmm9
  pxor %xmm10, %xmm10
  pxor %xmm11, %xmm11
  pxor %xmm12, %xmm12
  pxor %xmm13, %xmm13
  pxor %xmm14, %xmm14
  pxor %xmm15, %xmm15
3:
  xor %eax, %eax
  xor %ecx, %ecx
  xor %edx, %edx
  xor %esi, %esi
  xor %edi, %edi
  xor %r8d, %r8d
  xor %r9d, %r9d
  xor %r10d, %r10d
  xor %r11d, %r11d
  call *%r13
  mov %rax, 0(%rbx)
  mov %rcx, 8(%rbx)
  mov %rdx, 16(%rbx)
  mov %rsi, 24(%rbx)
  mov %rdi, 32(%rbx)
  mov %r8, 40(%rbx)
  mov %r9, 48(%rbx)
  mov %r10, 56(%rbx)
  mov %r11, 64(%rbx)
  cmp $2, %r12d
  jne 4f
)"
#define Z(n) "  vmovdqu64 %zmm" #n ", 192+64*" #n "(%rbx)\n"
        Z(0) Z(1) Z(2) Z(3) Z(4) Z(5) Z(6) Z(7) Z(8) Z(9) Z(10) Z(11) Z(12) Z(13) Z(14) Z(15) Z(16)
            Z(17) Z(18) Z(19) Z(20) Z(21) Z(22) Z(23) Z(24) Z(25) Z(26) Z(27) Z(28) Z(29) Z(30)
                Z(31)
#undef Z
#define K(n) "  kmovw %k" #n ", 192+64*32+8*" #n "(%rbx)\n"
                    K(0) K(1) K(2) K(3) K(4) K(5) K(6) K(7)
#undef K
                        "  jmp 6f\n4:\n  cmp $0, %r12d\n  je 5f\n"
#define Y(n) "  vmovdqu %ymm" #n ", 192+64*" #n "(%rbx)\n"
        Y(0) Y(1) Y(2) Y(3) Y(4) Y(5) Y(6) Y(7) Y(8) Y(9) Y(10) Y(11) Y(12) Y(13) Y(14) Y(15)
#undef Y
            "  jmp 6f\n5:\n"
#define X(n) "  movdqu %xmm" #n ", 192+64*" #n "(%rbx)\n"
        X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
#undef X
            R"(6:
  pop %r13
  pop %r12
  pop %rbx
  ret
  .size probe_registers, .-probe_registers
)");
#elif defined(__aarch64__)
// x19 and x20 hold out and fn across the call, and width is ignored. For v8 to v15 only the upper
// halves are cleared, because the lower halves belong to the caller and must survive; the stores
// still copy all 128 bits of them.
__asm__(R"(
  .text
  .p2align 4
  .type probe_registers, %function
probe_registers:
  hint #34
  stp x29, x30, [sp, #-32]!
  mov x29, sp
  stp x19, x20, [sp, #16]
  mov x19, x1
  mov x20, x0
)"
#define V(n) "  movi v" #n ".2d, #0\n"
        V(0) V(1) V(2) V(3) V(4) V(5) V(6) V(7) V(16) V(17) V(18) V(19) V(20) V(21) V(22) V(23)
            V(24) V(25) V(26) V(27) V(28) V(29) V(30) V(31)
#undef V
#define U(n) "  mov v" #n ".d[1], xzr\n"
                U(8) U(9) U(10) U(11) U(12) U(13) U(14) U(15)
#undef U
                    R"(
  mov x0, xzr
  mov x1, xzr
  mov x2, xzr
  mov x3, xzr
  mov x4, xzr
  mov x5, xzr
  mov x6, xzr
  mov x7, xzr
  mov x8, xzr
  mov x9, xzr
  mov x10, xzr
  mov x11, xzr
  mov x12, xzr
  mov x13, xzr
  mov x14, xzr
  mov x15, xzr
  mov x16, xzr
  mov x17, xzr
  blr x20
  stp x0, x1, [x19, #0]
  stp x2, x3, [x19, #16]
  stp x4, x5, [x19, #32]
  stp x6, x7, [x19, #48]
  stp x8, x9, [x19, #64]
  stp x10, x11, [x19, #80]
  stp x12, x13, [x19, #96]
  stp x14, x15, [x19, #112]
  stp x16, x17, [x19, #128]
)"
#define S(n) "  str q" #n ", [x19, #192+64*" #n "]\n"
        S(0) S(1) S(2) S(3) S(4) S(5) S(6) S(7) S(8) S(9) S(10) S(11) S(12) S(13) S(14) S(15) S(16)
            S(17) S(18) S(19) S(20) S(21) S(22) S(23) S(24) S(25) S(26) S(27) S(28) S(29) S(30)
                S(31)
#undef S
                    R"(
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #32
  ret
  .size probe_registers, .-probe_registers
)");
#endif

namespace {

// The assembly has these offsets as literal numbers, so a change to Dump must change both probes
// too. The 18 general-purpose slots take 144 bytes, which the 64-byte alignment of vec rounds up
// to 192.
static_assert(offsetof(Dump, vec) == 192 && offsetof(Dump, masks) == 192 + 64 * 32,
              "the probe's offsets");

// The width must be one the CPU supports, or the probe would fault on an illegal instruction.
// AVX-512F is asked about first because such a CPU also reports AVX; on arm64, 16 bytes is the
// whole vector register.
int probe_width() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    return 2;
  }
  return __builtin_cpu_supports("avx") ? 1 : 0;
#else
  return 0;
#endif
}

// The inputs of the operation under test; the operations read them from here, so that a probe
// passes no argument.
unsigned char key[8];
std::vector<unsigned char> data;
// Input to usekey but output of cpkey, so run_with fills it again before each probe.
unsigned long schedule[32];
des_ctx ctx;
// Set by the test before run_with, which sizes data from it; des_enc and des_dec then read the
// same count.
int blocks = 1;

struct Case {
  const char* name;
  void (*run)();
};

const Case cases[] = {
    {"deskey", [] { deskey(key, SCHEDULE_ENCRYPT); }},
    {"deskey decrypt", [] { deskey(key, SCHEDULE_DECRYPT); }},
    {"des_key", [] { des_key(&ctx, key); }},
    {"des_enc", [] { des_enc(key, data.data(), blocks); }},
    {"des_dec", [] { des_dec(key, data.data(), blocks); }},
    {"des", [] { des(data.data(), data.data()); }},
    {"usekey", [] { usekey(schedule); }},
    {"cpkey", [] { cpkey(schedule); }},
};

// Everything the operation reads is set before the probe starts, and all of it varies with seed,
// so two dumps with different seeds expose leftovers of key, data or schedule alike.
Dump run_with(const Case& c, unsigned char seed, int width) {
  for (std::size_t i = 0; i < 8; ++i) {
    // Seed 1 gives bytes 38, 49, up to 115, and seed 2 gives 75, 86, up to 152, so every key byte
    // differs between the runs.
    key[i] = static_cast<unsigned char>(seed * 37 + i * 11 + 1);
  }
  data.assign(8 * static_cast<std::size_t>(blocks) + 8, static_cast<unsigned char>(seed));
  for (std::size_t i = 0; i < 32; ++i) {
    schedule[i] = (seed + 1UL) * 0x0101010101010101UL + i;
  }
  deskey(key, SCHEDULE_ENCRYPT); // the register holds the key for des and cpkey
  // The zeroes matter: slots the probe skips at this width or on this platform then compare equal.
  Dump d{};
  probe_registers(c.run, &d, width);
  return d;
}

std::string differences(const Dump& a, const Dump& b, int width) {
  std::string out;
  for (std::size_t r = 0; r < 18; ++r) {
    if (a.gp[r] != b.gp[r]) {
      out += " gp" + std::to_string(r);
    }
  }
  const std::size_t bytes = width == 2 ? 64 : width == 1 ? 32 : 16;
  // Width 1 stores only ymm0 to ymm15. Width 0 compares 32 because arm64 fills them all; on x86-64
  // the upper 16 are zero in both dumps.
  const std::size_t count = width == 2 || bytes == 16 ? 32 : 16;
  for (std::size_t r = 0; r < count; ++r) {
    if (std::memcmp(a.vec[r], b.vec[r], bytes) != 0) {
      out += " v" + std::to_string(r);
    }
  }
  for (std::size_t r = 0; r < 8; ++r) {
    if (a.masks[r] != b.masks[r]) {
      out += " k" + std::to_string(r);
    }
  }
  return out;
}

TEST(RegisterResidue, NoRegisterDependsOnTheKeyAfterACall) {
#ifdef DES_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes run code of their own after the library's last instruction";
#endif
  const int width = probe_width();
  // The count matters only to des_enc and des_dec, whose code may differ with length; the other
  // cases simply repeat.
  for (const int n : {1, 8, 200, 4096}) {
    blocks = n;
    for (const Case& c : cases) {
      const Dump a = run_with(c, 1, width);
      const Dump b = run_with(c, 2, width);
      EXPECT_EQ(differences(a, b, width), "") << c.name << ", " << n << " blocks";
    }
  }
}

} // namespace
