/* The stand-in sysroot's <string.h>: the memory functions libdes_alg and libc++'s <cstring>
   use, with the fortified forms _FORTIFY_SOURCE routes them to. */
#ifndef DES_ALG_NDK_STRING_H
#define DES_ALG_NDK_STRING_H

#include <stddef.h>
#include <sys/cdefs.h>

__BEGIN_DECLS
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strpbrk(const char* s, const char* accept);
char* strstr(const char* haystack, const char* needle);

void* __memcpy_chk(void* dst, const void* src, size_t n, size_t dst_size);
void* __memmove_chk(void* dst, const void* src, size_t n, size_t dst_size);
void* __memset_chk(void* dst, int c, size_t n, size_t dst_size);

#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0 && defined(__OPTIMIZE__)
/* Where the compiler knows the destination's size, the copy is checked against it (and a copy
   it can prove fits stays a plain memcpy). */
#define DES_ALG_NDK_FORTIFY inline __attribute__((always_inline, gnu_inline, artificial))
extern DES_ALG_NDK_FORTIFY void* memcpy(void* dst, const void* src, size_t n) {
  return __builtin___memcpy_chk(dst, src, n, __builtin_object_size(dst, 0));
}
extern DES_ALG_NDK_FORTIFY void* memmove(void* dst, const void* src, size_t n) {
  return __builtin___memmove_chk(dst, src, n, __builtin_object_size(dst, 0));
}
extern DES_ALG_NDK_FORTIFY void* memset(void* dst, int c, size_t n) {
  return __builtin___memset_chk(dst, c, n, __builtin_object_size(dst, 0));
}
#undef DES_ALG_NDK_FORTIFY
#endif
__END_DECLS

#endif
