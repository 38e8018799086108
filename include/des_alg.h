// libdes_alg: single DES (FIPS 46-3) on 8-byte blocks, electronic codebook, in place.
//
// Keys are 8 bytes; the least significant bit of each byte (DES parity) is ignored. A schedule
// is 32 unsigned long words: 16 round keys in the order of use, each as an (even, odd) pair of
// 6-bit S-box groups. Sizes are the caller's to get right: nothing here checks its pointers.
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

// Derives the schedule of `key` for `direction` into the process-wide key register.
DES_ALG_API void deskey(unsigned char* key, short direction);
// Loads 32 words into the key register, verbatim.
DES_ALG_API void usekey(unsigned long* from);
// Copies the key register's 32 words out.
DES_ALG_API void cpkey(unsigned long* into);
// One block through the key register; `in` and `out` may be the same 8 bytes.
DES_ALG_API void des(unsigned char* in, unsigned char* out);

// Fills `ctx` with both schedules of `key`; leaves the register holding the decryption one.
DES_ALG_API void des_key(des_ctx* ctx, unsigned char* key);
// Encrypts or decrypts `blocks` 8-byte blocks at `data` in place (nothing when blocks <= 0);
// both leave the register holding the decryption schedule of `key`.
DES_ALG_API void des_enc(unsigned char* key, unsigned char* data, int blocks);
DES_ALG_API void des_dec(unsigned char* key, unsigned char* data, int blocks);

#endif
