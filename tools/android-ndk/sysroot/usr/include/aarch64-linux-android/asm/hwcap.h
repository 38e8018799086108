/* The stand-in sysroot's arm64 <asm/hwcap.h>: the AT_HWCAP bits libdes_alg reads, as the
   kernel's arm64 interface numbers them. */
#ifndef DES_ALG_NDK_ASM_HWCAP_H
#define DES_ALG_NDK_ASM_HWCAP_H

#define HWCAP_ASIMD (1 << 1)
#define HWCAP_SHA3 (1 << 17)

#endif
