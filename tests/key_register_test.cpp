// What the process-wide key register holds after each operation, single-threaded.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <string>
#include <vector>

#include "des_alg.h"
#include "support/library_memory.hpp"
#include "support/schedule.hpp"

namespace {

using des_test::library_holds;
using des_test::library_writable_memory;
using des_test::register_schedule;
using des_test::Schedule;
using des_test::schedule_of;

unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
unsigned char other_key[8] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};

TEST(KeyRegister, UsekeyThenCpkeyIsVerbatim) {
  Schedule x{};
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Every word gets a different value, so a swapped, dropped or masked word would show. The
    // largest multiple, 32, still fits in 64 bits.
    x[i] = 0x0123456789abcdefUL * (i + 1); // upper and gap bits included
  }
  usekey(x.data());
  EXPECT_EQ(register_schedule(), x);
}

// The register names a schedule that some key derives by that key, and keeps any other in a
// slot: either way cpkey gives back what usekey was given, and des runs under it.
TEST(KeyRegister, UsekeyOfDerivedAndNearlyDerivedSchedulesIsVerbatim) {
  const Schedule enc = schedule_of(key, SCHEDULE_ENCRYPT);
  const Schedule dec = schedule_of(key, SCHEDULE_DECRYPT);
  unsigned char weak[8] = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE};
  struct Case {
    const char* name;
    Schedule schedule;
    const unsigned char* encrypts_plain_to; // or null
  };
  Schedule field_bit = enc, gap_bit = enc, upper_bit = dec;
  field_bit[5] ^= 1UL << 9;
  gap_bit[30] |= 1UL << 14;
  upper_bit[0] |= 1UL << 40;
  const Case cases[] = {
      {"derived, encryption", enc, cipher},
      {"derived, decryption", dec, nullptr},
      {"a weak key's", schedule_of(weak, SCHEDULE_DECRYPT), nullptr},
      {"all zero", Schedule{}, nullptr},
      {"one field bit off", field_bit, nullptr},
      {"a gap bit set", gap_bit, cipher},
      {"an upper bit set", upper_bit, nullptr},
  };
  for (const Case& c : cases) {
    deskey(other_key, SCHEDULE_ENCRYPT);
    usekey(const_cast<unsigned long*>(c.schedule.data()));
    EXPECT_EQ(register_schedule(), c.schedule) << c.name;
    EXPECT_EQ(register_schedule(), c.schedule) << c.name << ", read again (from the cache)";
    if (c.encrypts_plain_to != nullptr) {
      unsigned char block[8];
      std::memcpy(block, plain, 8);
      des(block, block);
      EXPECT_EQ(std::memcmp(block, c.encrypts_plain_to, 8), 0) << c.name;
    }
  }
  unsigned char round_trip[8];
  usekey(const_cast<unsigned long*>(dec.data()));
  des(const_cast<unsigned char*>(cipher), round_trip);
  EXPECT_EQ(std::memcmp(round_trip, plain, 8), 0) << "the decryption schedule, given back";
}

TEST(KeyRegister, EcbOperationsLeaveTheDecryptionSchedule) {
  const Schedule dec = schedule_of(key, SCHEDULE_DECRYPT);
  unsigned char data[16] = {};
  des_ctx ctx;
  struct Case {
    const char* name;
    // One signature for every operation lets captureless lambdas serve as plain function pointers;
    // each takes just the arguments it needs.
    void (*run)(unsigned char*, unsigned char*, des_ctx*);
  };
  // The counts 0 and -5 leave the data alone but must still replace the register's schedule.
  const Case cases[] = {
      {"des_key", [](unsigned char* k, unsigned char*, des_ctx* c) { des_key(c, k); }},
      {"des_enc 2", [](unsigned char* k, unsigned char* d, des_ctx*) { des_enc(k, d, 2); }},
      {"des_dec 2", [](unsigned char* k, unsigned char* d, des_ctx*) { des_dec(k, d, 2); }},
      {"des_enc 0", [](unsigned char* k, unsigned char* d, des_ctx*) { des_enc(k, d, 0); }},
      {"des_dec -5", [](unsigned char* k, unsigned char* d, des_ctx*) { des_dec(k, d, -5); }},
  };
  for (const Case& c : cases) {
    // Another key's schedule goes in first, so the one found afterwards was put there by this case
    // and not left over from the case before.
    deskey(other_key, SCHEDULE_ENCRYPT);
    c.run(key, data, &ctx);
    EXPECT_EQ(register_schedule(), dec) << c.name;
  }
}

TEST(KeyRegister, DesReadsTheRegisterAndNeverWritesIt) {
  // Only the side effect on the register matters here; the ciphertext goes into a temporary array
  // that lives until the call's statement ends.
  des_enc(key, std::array<unsigned char, 8>{}.data(), 1);
  unsigned char out[8];
  // des takes a non-const input pointer, while cipher is a const object, so this call relies on
  // des only reading its input.
  des(const_cast<unsigned char*>(cipher), out); // the register decrypts after des_enc
  EXPECT_EQ(std::memcmp(out, plain, 8), 0);

  des_ctx ctx;
  des_key(&ctx, key);
  usekey(ctx.enc_schedule); // and encrypts again once the saved schedule is loaded
  const Schedule before = register_schedule();
  unsigned char block[8];
  std::memcpy(block, plain, 8);
  des(block, block); // in place
  EXPECT_EQ(std::memcmp(block, cipher, 8), 0);
  EXPECT_EQ(register_schedule(), before);
}

TEST(KeyRegister, DesKeyFillsBothSchedulesAsDeskeyDerivesThem) {
  des_ctx ctx;
  des_key(&ctx, key);
  Schedule enc, dec;
  std::memcpy(enc.data(), ctx.enc_schedule, sizeof ctx.enc_schedule);
  std::memcpy(dec.data(), ctx.dec_schedule, sizeof ctx.dec_schedule);
  EXPECT_EQ(enc, schedule_of(key, SCHEDULE_ENCRYPT));
  EXPECT_EQ(dec, schedule_of(key, SCHEDULE_DECRYPT));
  static_assert(sizeof(des_ctx) == 64 * sizeof(unsigned long), "two schedules, nothing else");
}

// The register's memory holds the newest write and nothing of earlier ones: after many writes
// of every kind with distinct keys (derived schedules, which the register names by their key's
// word, and schedules no key derives, which it keeps in slots), with reads between them (which
// fill its cache), no earlier schedule and no earlier key's word is left.
TEST(KeyRegister, OnlyTheNewestWriteStaysInTheLibrarysMemory) {
  ASSERT_FALSE(library_writable_memory().empty());
  struct Written {
    Schedule schedule;
    unsigned long key_word; // the word the register names a derived schedule by, or 0
  };
  std::vector<Written> written;
  for (unsigned i = 0; i < 1000; ++i) {
    unsigned char k[8] = {static_cast<unsigned char>(i << 1), // distinct beyond parity
                          static_cast<unsigned char>(i >> 6), 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa};
    unsigned long word = 0;
    std::memcpy(&word, k, sizeof word);
    word &= ~0x0101010101010101UL;
    unsigned char block[8] = {};
    des(block, block); // a read: the cache may take the schedule this write replaces
    Schedule underivable{};
    switch (i % 5) {
    case 0:
      deskey(k, SCHEDULE_ENCRYPT);
      break;
    case 1:
      des_enc(k, block, 1);
      word |= 1; // the decryption schedule
      break;
    case 2:
      des_key(std::array<des_ctx, 1>{}.data(), k);
      word |= 1;
      break;
    case 3:
      for (std::size_t w = 0; w < underivable.size(); ++w) {
        underivable[w] = (0x5a5a5a5a00000000UL | i) + w;
      }
      usekey(underivable.data());
      word = 0;
      break;
    default:
      usekey(schedule_of(k, SCHEDULE_ENCRYPT).data()); // a derived schedule, given back
      break;
    }
    written.push_back({des_test::Schedule{}, word});
    cpkey(written.back().schedule.data()); // and again, for the next write to replace
  }
  // A last write that no read follows: only it can have cleared the cache's schedule.
  unsigned char last[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  deskey(last, SCHEDULE_ENCRYPT);
  const unsigned long last_word = des_test::key_word(last, SCHEDULE_ENCRYPT);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const bool key_kept = written[i].key_word != 0 && library_holds(&written[i].key_word, 1);
    kept += library_holds(written[i].schedule) || key_kept ? 1 : 0;
  }
  EXPECT_EQ(kept, 0U) << "earlier schedules or keys still in the library's memory";
  EXPECT_TRUE(library_holds(&last_word, 1)) << "the newest";
}

} // namespace
