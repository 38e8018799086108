/* The stand-in sysroot's <sys/auxv.h>: the auxiliary vector, where the kernel reports the CPU's
   features (AT_HWCAP). */
#ifndef DES_ALG_NDK_SYS_AUXV_H
#define DES_ALG_NDK_SYS_AUXV_H

#include <sys/cdefs.h>

#define AT_HWCAP 16

__BEGIN_DECLS
unsigned long getauxval(unsigned long type);
__END_DECLS

#endif
