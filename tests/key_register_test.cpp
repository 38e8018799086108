// What the process-wide key register holds after each operation, single-threaded.
#include <gtest/gtest.h>

#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "des_alg.h"
#include "support/schedule.hpp"

namespace {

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

// The library's writable memory (data and bss of libdes_alg.so), where the register lives.
std::vector<std::pair<const unsigned char*, std::size_t>> library_writable_memory() {
  std::vector<std::pair<const unsigned char*, std::size_t>> areas;
  // dl_iterate_phdr calls back for each loaded object until a callback returns nonzero. The lambda
  // must be captureless to convert to a C callback, so the vector travels through the void
  // pointer.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        // Building a std::string from a null pointer is undefined, hence the fallback to an empty
        // name, which the search below skips.
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libdes_alg.so") == std::string::npos) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
            // The segment's run-time address is the object's load base plus p_vaddr. p_memsz,
            // unlike p_filesz, also counts the zero-filled bss, which has no bytes in the file.
            static_cast<std::vector<std::pair<const unsigned char*, std::size_t>>*>(out)
                ->emplace_back(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
                               ph.p_memsz);
          }
        }
        return 0;
      },
      &areas);
  return areas;
}

// Word by word over the whole segments, redzones between globals included, which
// AddressSanitizer would stop.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
bool library_holds(const Schedule& s) {
  for (const auto& [p, n] : library_writable_memory()) {
    const auto* words = reinterpret_cast<const unsigned long*>(p);
    // The last start tried is the last one where a whole schedule fits: 33 words allow starts 0
    // and 1. Written as a sum, the test cannot wrap below zero for a segment shorter than a
    // schedule.
    for (std::size_t at = 0; at + s.size() <= n / sizeof(unsigned long); ++at) {
      std::size_t i = 0;
      while (i < s.size() && words[at + i] == s[i]) {
        ++i;
      }
      if (i == s.size()) {
        return true;
      }
    }
  }
  return false;
}

// Past schedules are cleared: after many writes with distinct keys, the library's memory holds
// the newest schedule and the one before it, and none of the others.
TEST(KeyRegister, OnlyTheLastTwoSchedulesStayInTheLibrarysMemory) {
  // With no segment to scan, library_holds would return false for everything and the count of 0
  // below would prove nothing.
  ASSERT_FALSE(library_writable_memory().empty());
  // These copies are on the heap, outside the library's segments, so the scan does not mistake
  // them for schedules the library kept.
  std::vector<Schedule> written;
  for (unsigned i = 0; i < 1000; ++i) {
    // The low seven bits of i go above the parity bit of byte 0 and the rest into byte 1. For i =
    // 2 the bytes are 04 00, for i = 130 they are 04 02.
    unsigned char k[8] = {static_cast<unsigned char>(i << 1), // distinct beyond parity
                          static_cast<unsigned char>(i >> 6), 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa};
    // Alternating the two calls covers both ways of writing: deskey leaves an encryption schedule,
    // des_enc the decryption one.
    if (i % 2 == 0) {
      deskey(k, SCHEDULE_ENCRYPT);
    } else {
      unsigned char block[8] = {};
      des_enc(k, block, 1);
    }
    written.push_back(register_schedule());
  }
  std::size_t kept = 0;
  // With 1000 schedules written this checks indexes 0 to 997 and leaves out the two that may
  // remain.
  for (std::size_t i = 0; i + 2 < written.size(); ++i) {
    kept += library_holds(written[i]) ? 1 : 0;
  }
  EXPECT_EQ(kept, 0U) << "past schedules still in the library's memory";
  // Finding these two also shows that the scan can find a schedule at all, which gives the zero
  // count its meaning.
  EXPECT_TRUE(library_holds(written[written.size() - 1]));
  EXPECT_TRUE(library_holds(written[written.size() - 2]));
}

} // namespace
