/* The stand-in sysroot's <stdlib.h>: abort, the division results libc++'s <cstdlib>
   overloads name, and the allocator clang's <mm_malloc.h> wraps (libdes_alg allocates nothing:
   the import check would refuse malloc). */
#ifndef DES_ALG_NDK_STDLIB_H
#define DES_ALG_NDK_STDLIB_H

#include <stddef.h>
#include <sys/cdefs.h>

__BEGIN_DECLS
typedef struct {
  int quot;
  int rem;
} div_t;
typedef struct {
  long quot;
  long rem;
} ldiv_t;
typedef struct {
  long long quot;
  long long rem;
} lldiv_t;

void abort(void) __attribute__((__noreturn__));
int abs(int x);
long labs(long x);
long long llabs(long long x);
div_t div(int a, int b);
ldiv_t ldiv(long a, long b);
lldiv_t lldiv(long long a, long long b);
void* malloc(size_t n);
void free(void* p);
int posix_memalign(void** p, size_t alignment, size_t n);
__END_DECLS

#endif
