// libc.so for running Android-linked objects on glibc: every name of bionic's LIBC node that such
// an object may import (tools/android-ndk/bionic-libc-api21.txt), defined under that version and
// forwarded to glibc's function of the same name. Each is a non-default version (name@LIBC), so
// an Android object's versioned references bind here while this file's own calls reach glibc.
#include <sys/auxv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __memcpy_chk(void* dst, const void* src, std::size_t n, std::size_t dst_size);
void* __memmove_chk(void* dst, const void* src, std::size_t n, std::size_t dst_size);
void* __memset_chk(void* dst, int c, std::size_t n, std::size_t dst_size);
[[noreturn]] void __stack_chk_fail();
void __cxa_finalize(void* dso);
int __cxa_atexit(void (*run)(void*), void* arg, void* dso);
}

#define DES_ALG_BIONIC_NAME(name) __asm__(".symver android_" #name ", " #name "@LIBC");

extern "C" {
void* android_memcpy(void* d, const void* s, std::size_t n) { return memcpy(d, s, n); }
void* android_memmove(void* d, const void* s, std::size_t n) { return memmove(d, s, n); }
void* android_memset(void* d, int c, std::size_t n) { return memset(d, c, n); }
unsigned long android_getauxval(unsigned long type) { return getauxval(type); }
[[noreturn]] void android_abort() { abort(); }
[[noreturn]] void android___stack_chk_fail() { __stack_chk_fail(); }
void android___cxa_finalize(void* dso) { __cxa_finalize(dso); }
int android___cxa_atexit(void (*run)(void*), void* arg, void* dso) {
  return __cxa_atexit(run, arg, dso);
}
void* android___memcpy_chk(void* d, const void* s, std::size_t n, std::size_t size) {
  return __memcpy_chk(d, s, n, size);
}
void* android___memmove_chk(void* d, const void* s, std::size_t n, std::size_t size) {
  return __memmove_chk(d, s, n, size);
}
void* android___memset_chk(void* d, int c, std::size_t n, std::size_t size) {
  return __memset_chk(d, c, n, size);
}
// bionic's global guard; no Android object of this library reads it (arm64 and x86_64 code read
// the thread's TLS slot), so it only has to exist.
std::uintptr_t android___stack_chk_guard = 0;
}

DES_ALG_BIONIC_NAME(memcpy)
DES_ALG_BIONIC_NAME(memmove)
DES_ALG_BIONIC_NAME(memset)
DES_ALG_BIONIC_NAME(getauxval)
DES_ALG_BIONIC_NAME(abort)
DES_ALG_BIONIC_NAME(__stack_chk_fail)
DES_ALG_BIONIC_NAME(__cxa_finalize)
DES_ALG_BIONIC_NAME(__cxa_atexit)
DES_ALG_BIONIC_NAME(__memcpy_chk)
DES_ALG_BIONIC_NAME(__memmove_chk)
DES_ALG_BIONIC_NAME(__memset_chk)
DES_ALG_BIONIC_NAME(__stack_chk_guard)
