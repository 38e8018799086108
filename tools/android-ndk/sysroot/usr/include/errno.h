/* The stand-in sysroot's <errno.h>: the thread's error number and the one code libc++'s
   thread support tests. */
#ifndef DES_ALG_NDK_ERRNO_H
#define DES_ALG_NDK_ERRNO_H

#include <sys/cdefs.h>

#define EINTR 4

__BEGIN_DECLS
int* __errno(void) __attribute__((__const__));
#define errno (*__errno())
__END_DECLS

#endif
