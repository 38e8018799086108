// Marking memory secret for a constant-time check: undefined to valgrind memcheck, poisoned to
// MemorySanitizer, or nothing in a build under neither. Either tool then reports any branch or
// memory address computed from it; defining it again declassifies what is public by design.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define DES_CT_MSAN 1
#endif
#endif

#if defined(DES_CT_MSAN)
#include <sanitizer/msan_interface.h>
#elif defined(DES_CT_VALGRIND)
#include <valgrind/memcheck.h>
#endif

namespace des_ct {

inline void secret(const void* p, std::size_t n) {
#if defined(DES_CT_MSAN)
  __msan_poison(p, n);
#elif defined(DES_CT_VALGRIND)
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
  static_cast<void>(p), static_cast<void>(n);
#endif
}

inline void declassify(const void* p, std::size_t n) {
#if defined(DES_CT_MSAN)
  __msan_unpoison(p, n);
#elif defined(DES_CT_VALGRIND)
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  static_cast<void>(p), static_cast<void>(n);
#endif
}

// The tool this driver runs under, for its report.
inline const char* tool() {
#if defined(DES_CT_MSAN)
  return "MemorySanitizer";
#elif defined(DES_CT_VALGRIND)
  return RUNNING_ON_VALGRIND ? "valgrind memcheck" : "no tool (not under valgrind)";
#else
  return "no tool";
#endif
}

} // namespace des_ct
