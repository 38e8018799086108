/* The stand-in sysroot's <sched.h>: the yield libc++'s thread support names. */
#ifndef DES_ALG_NDK_SCHED_H
#define DES_ALG_NDK_SCHED_H

#include <sys/cdefs.h>

__BEGIN_DECLS
int sched_yield(void);
__END_DECLS

#endif
