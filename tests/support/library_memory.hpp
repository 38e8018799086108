// The library's own writable memory (data and bss of libdes_alg.so), where the key register
// lives, and a search of it for key material.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/schedule.hpp"

namespace des_test {

// The library's writable memory (data and bss of libdes_alg.so), where the register lives.
inline std::vector<std::pair<const unsigned char*, std::size_t>> library_writable_memory() {
  std::vector<std::pair<const unsigned char*, std::size_t>> areas;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libdes_alg.so") == std::string::npos) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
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

// Whether the library's memory holds the first `words_to_match` words of `s` in a row, word by
// word over the whole segments, redzones between globals included, which AddressSanitizer would
// stop.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
inline bool
library_holds(const unsigned long* s, std::size_t words_to_match) {
  for (const auto& [p, n] : library_writable_memory()) {
    const auto* words = reinterpret_cast<const unsigned long*>(p);
    for (std::size_t at = 0; at + words_to_match <= n / sizeof(unsigned long); ++at) {
      std::size_t i = 0;
      while (i < words_to_match && words[at + i] == s[i]) {
        ++i;
      }
      if (i == words_to_match) {
        return true;
      }
    }
  }
  return false;
}

inline bool library_holds(const Schedule& s) { return library_holds(s.data(), s.size()); }

// The word the register names a derived schedule by: the key's bytes as loaded, parity bits
// clear, the direction in the lowest.
inline unsigned long key_word(const unsigned char* key, short direction) {
  unsigned long w = 0;
  std::memcpy(&w, key, sizeof w);
  return (w & ~0x0101010101010101UL) | (direction == SCHEDULE_DECRYPT ? 1UL : 0UL);
}

// A key and both its schedules (derived before the register is put to the test).
struct KeyMaterial {
  unsigned char key[8];
  Schedule schedules[2]; // encryption, decryption
};

inline KeyMaterial key_material(const unsigned char* key) {
  KeyMaterial m{};
  std::memcpy(m.key, key, sizeof m.key);
  m.schedules[0] = schedule_of(key, SCHEDULE_ENCRYPT);
  m.schedules[1] = schedule_of(key, SCHEDULE_DECRYPT);
  return m;
}

// Whether anything of a key is left: its word either way, or any two neighbouring round keys of
// either schedule (enough to give the key back).
inline bool library_holds_any_of(const KeyMaterial& m) {
  for (const short direction : {SCHEDULE_ENCRYPT, SCHEDULE_DECRYPT}) {
    const unsigned long word = key_word(m.key, direction);
    if (library_holds(&word, 1)) {
      return true;
    }
  }
  for (const Schedule& s : m.schedules) {
    for (std::size_t at = 0; at + 4 <= s.size(); at += 2) {
      if (library_holds(s.data() + at, 4)) {
        return true;
      }
    }
  }
  return false;
}

} // namespace des_test
