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
// decryption schedule of their key; des and cpkey read it. It names a schedule that some key
// derives by that key (its 8 bytes with the parity bits cleared, and the direction); des and
// cpkey derive the schedule from it, and keep the last one derived (or given to usekey) in a
// cache until the next write. A schedule that no key derives (one with bits set outside the
// 6-bit fields, say) is kept whole in one of 64 slots. Of the schedules and keys written, the
// library's memory keeps the newest alone: the write that replaces a key replaces its word, and
// clears the cache, or the slot, as it lands, or the next write does.
//
// Threads: every function may be called from any number of threads at once. Each write replaces
// the whole register at one instant and each read sees one whole schedule, the newest one at
// some instant during the call: never a mix of two writes, never one that a write completed
// before the read began had replaced. Two writes that overlap in time may take effect in either
// order. A usekey of a schedule that no key derives may be superseded by a write it overlaps
// (as if it took effect just before the other and was overwritten at once); every other write
// always takes effect.
// No call ever waits for another thread, and every call finishes in a bounded number of its
// own steps whatever the others do or fail to do, but for these: a read copies a schedule that
// no key derives again when a write lands while it copies; and usekey of such a schedule holds
// a slot while it writes and while its schedule is the newest, so with more than 63 such calls
// at once (a call stopped for good inside one counting for good) the process stops there with a
// trap instruction rather than wait. Calls from a signal handler, including one that
// interrupted a register call on the same thread, are safe: the library takes no lock and
// allocates nothing.
// A thread stopped for good inside a call (one that exits from a signal handler, say, or one
// that was running when the process forked, in the child) leaves behind only what that call was
// handling, in its own stack and registers; in the library's memory, once a later write has
// landed, nothing, except that a usekey of a schedule no key derives stopped while it writes
// leaves that schedule in its slot, and a call stopped while it clears such a schedule leaves
// what it has not cleared yet.
// What the register's bookkeeping reveals: it compares key words for equality. A write looks
// first whether the register holds its key already while its thread's recent writes found it so
// (threads sharing one key), and then stores nothing; a read finds the schedule in the cache
// when the cache holds the register's key; usekey tells by the outcome whether some key derives
// the schedule it was given. Their timing can tell a thread on the same machine whether calls
// used the same key, and nothing more of a key.
//
// Secrets: des_enc and des_dec on long runs (every call of 128 blocks or more; from a threshold
// that depends on the CPU, at most that) run every block through a bitsliced transform in which
// no branch and no memory address depends on the key or the data (key setup included). Key
// setup (deriving a schedule from a key: in des_key, des_enc and des_dec, in des and cpkey when
// they derive the register's schedule, and in usekey's test of the schedule it is given) has no
// key-dependent branch or address either, on arm64 and on x86-64 CPUs with AVX2; on x86-64 CPUs
// without AVX2 it indexes tables with key bits. On arm64, shorter runs of 32 blocks or more take
// every whole 32 blocks through a byte-sliced transform whose S-box lookups are NEON register
// lookups (TBL), again with no key- or data-dependent branch or address; on x86-64 CPUs with
// AVX-512 VBMI and GFNI, shorter runs of 6 blocks or more take all their blocks through such a
// transform (VPERMI2B register lookups), and so do they on other x86-64 CPUs with AVX2 (VPSHUFB
// register lookups). The other blocks of shorter runs, and des, are table-driven: they index
// tables with key- and data-dependent values, as libcrypto's DES does, which a cache-timing
// observer on the same machine can see.
// The key is read once, at the start of a call, so it may lie in the data being transformed.
// Calls that handle key material clear the stack they used before returning (deskey, usekey,
// des_key, des_enc, des_dec, and des and cpkey when they derived), and every call clears the
// registers a callee may change (general-purpose and vector, all of zmm0-31 after AVX-512 code;
// on arm64 x0-x17, v0-v7, v16-v31 and the upper halves of v8-v15). What the library cannot
// clear: a signal delivered during a call pushes a frame with the registers of that moment, below
// the area the call clears or on the handler's alternate stack, which keeps it just the same;
// where that matters, block signals around calls.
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
