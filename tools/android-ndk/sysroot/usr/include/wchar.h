/* The stand-in sysroot's <wchar.h>: the conversion state type libc++'s stream declarations
   name, and the searches its <wchar.h> overloads (libdes_alg does no wide-character work). */
#ifndef DES_ALG_NDK_WCHAR_H
#define DES_ALG_NDK_WCHAR_H

#include <stddef.h>
#include <sys/cdefs.h>

__BEGIN_DECLS
typedef struct {
  unsigned char placeholder[4];
} mbstate_t;
typedef unsigned int wint_t;
#define WEOF ((wint_t)-1)

wchar_t* wcschr(const wchar_t* s, wchar_t c);
wchar_t* wcsrchr(const wchar_t* s, wchar_t c);
wchar_t* wcspbrk(const wchar_t* s, const wchar_t* accept);
wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle);
wchar_t* wmemchr(const wchar_t* s, wchar_t c, size_t n);
__END_DECLS

#endif
