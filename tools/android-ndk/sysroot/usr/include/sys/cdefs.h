/* The stand-in sysroot's <sys/cdefs.h>: C linkage for the C headers, and the marks libc++
   looks for to know it runs on this C library. */
#ifndef DES_ALG_NDK_SYS_CDEFS_H
#define DES_ALG_NDK_SYS_CDEFS_H

#define __BIONIC__ 1

#ifdef __cplusplus
#define __BEGIN_DECLS extern "C" {
#define __END_DECLS }
#else
#define __BEGIN_DECLS
#define __END_DECLS
#endif

#include <android/api-level.h>

#endif
