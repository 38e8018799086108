/* The stand-in sysroot's <features.h>: libc++ includes it to learn which C library it is on. */
#ifndef DES_ALG_NDK_FEATURES_H
#define DES_ALG_NDK_FEATURES_H

#include <sys/cdefs.h>

#endif
