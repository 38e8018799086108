/* The stand-in sysroot's <math.h>: the classification constants libc++'s <cmath> passes to
   clang's builtins (libdes_alg does no floating point). */
#ifndef DES_ALG_NDK_MATH_H
#define DES_ALG_NDK_MATH_H

#include <sys/cdefs.h>

#define FP_INFINITE 0x01
#define FP_NAN 0x02
#define FP_NORMAL 0x04
#define FP_SUBNORMAL 0x08
#define FP_ZERO 0x10

#endif
