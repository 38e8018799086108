// libdes_alg: single DES (FIPS 46-3) on 8-byte blocks, electronic codebook, in place.
//
// Keys are 8 bytes; the least significant bit of each byte (DES parity) is ignored, and weak
// keys are accepted. A schedule is 32 unsigned long words: 16 round keys in the order of use,
// each as an (even, odd) pair of 6-bit S-box groups. Sizes are the caller's to get right:
// nothing here checks its pointers.
//
// The ABI: these are C++ functions, exported under the Itanium-mangled names of exactly these
// parameter types (unsigned char*, short, unsigned long*, des_ctx*, int). Adding `const`,
// changing a type or wrapping the declarations in extern "C" changes the names a caller links
// against, so none of that may change.
//
// The key register: one process-wide schedule, all zeros at load (the schedule of the all-zero
// key). deskey and usekey replace it; des_key, des_enc and des_dec leave it holding the
// decryption schedule of their key; des and cpkey read it. Of the schedules written, the
// library's memory keeps the newest and the one before it (cleared one write later, so that
// readers under heavy write load never starve); every earlier one is cleared.
//
// Threads: every function may be called from any number of threads at once. Each write replaces
// the whole register at one instant and each read sees one whole schedule, the newest one at
// some instant during the call: never a mix of two writes, never one that a write completed
// before the read began had replaced. Two writes that overlap in time may take effect in either
// order, and one of them may be superseded (as if it took effect just before the other and was
// overwritten at once); a write that overlaps no other always takes effect.
// No call ever waits for another thread: with at most 64 threads inside register calls at once
// (deskey, usekey, cpkey, des, des_key, des_enc, des_dec), every write finishes in a bounded
// number of its own steps whatever the others do or fail to do, and a read (des, cpkey) copies
// again only when two other writes landed while it copied its 32 words. A thread stopped for
// good inside a call (one that exits from a signal handler, say, or one that was running when
// the process forked, in the child) keeps counting towards the 64. Calls from a signal
// handler, including one that interrupted a register call on the same thread, are safe: the
// library takes no lock and allocates nothing.
//
// Secrets: des_enc and des_dec on long runs (every call of 128 blocks or more; from a threshold
// that depends on the CPU, at most that) run every block through a bitsliced transform in which
// no branch and no memory address depends on the key or the data (key setup and the register's
// schedule included). Key setup (deskey, des_key, and that of every des_enc and des_dec) has no
// key-dependent branch or address either, on arm64 and on x86-64 CPUs with AVX2; on x86-64 CPUs
// without AVX2 it indexes tables with key bits. On arm64, shorter runs of 32 blocks or more take
// every whole 32 blocks through a byte-sliced transform whose S-box lookups are NEON register
// lookups (TBL), again with no key- or data-dependent branch or address; on x86-64 CPUs with
// AVX-512 VBMI and GFNI, shorter runs of 6 blocks or more take all their blocks through such a
// transform (VPERMI2B register lookups). The other blocks of shorter runs, and des, are
// table-driven: they index tables with key- and data-dependent values, as libcrypto's DES does,
// which a cache-timing observer on the same machine can see.
// The key is read once, at the start of a call, so it may lie in the data being transformed.
// Calls that handle key material clear the stack they used before returning (deskey, des_key,
// des_enc, des_dec), and every call clears the registers a callee may change (general-purpose
// and vector, all of zmm0-31 after AVX-512 code; on arm64 x0-x17, v0-v7, v16-v31 and the upper
// halves of v8-v15). What the library cannot clear: a signal delivered during a call pushes a
// frame with the registers of that moment below the area the call clears (block signals around
// calls, or give handlers an alternate stack, where that matters).
//
// Stack: a call needs up to 33 KiB below its caller's frame (long runs of des_enc and des_dec;
// up to 3 KiB for the byte-sliced runs; about 1 KiB otherwise).
#ifndef DES_ALG_H
#define DES_ALG_H

#if defined(__GNUC__)
#define DES_ALG_API __attribute__((visibility("default")))
#else
#define DES_ALG_API
#endif

// Direction of a derived schedule; every value other than SCHEDULE_DECRYPT encrypts.
constexpr short SCHEDULE_ENCRYPT = 0;
constexpr short SCHEDULE_DECRYPT = 1;

// Both schedules of one key, encryption first: 64 consecutive unsigned long words.
struct des_ctx {
  unsigned long enc_schedule[32];
  unsigned long dec_schedule[32];
};

// Derives the schedule of the 8 bytes at `key` for `direction` and replaces the key register
// with it. The key is not modified.
DES_ALG_API void deskey(unsigned char* key, short direction);
// Replaces the key register with the 32 words at `from`, verbatim (bits outside the 6-bit
// fields included; they have no effect on des).
DES_ALG_API void usekey(unsigned long* from);
// Copies the key register's 32 words to `into`.
DES_ALG_API void cpkey(unsigned long* into);
// One block through the key register, which it only reads; `in` and `out` may be the same
// 8 bytes (all of `in` is read before `out` is written).
DES_ALG_API void des(unsigned char* in, unsigned char* out);

// Fills `ctx` with both schedules of `key`; the register is left holding the decryption one.
DES_ALG_API void des_key(des_ctx* ctx, unsigned char* key);
// Encrypts (decrypts) `blocks` 8-byte blocks at `data` in place, each on its own, under the 8
// bytes at `key`; bytes after them are not touched. blocks <= 0 touches no data, but the
// register is still replaced: both always leave it holding the decryption schedule of `key`.
// The blocks use a private schedule, so other threads' register writes never affect them.
DES_ALG_API void des_enc(unsigned char* key, unsigned char* data, int blocks);
DES_ALG_API void des_dec(unsigned char* key, unsigned char* data, int blocks);

#endif
