/* The stand-in sysroot's <android/api-level.h>: the API level the code is built for, which
   clang derives from the target (aarch64-linux-android21: 21). */
#ifndef DES_ALG_NDK_ANDROID_API_LEVEL_H
#define DES_ALG_NDK_ANDROID_API_LEVEL_H

#define __ANDROID_API_FUTURE__ 10000
#ifndef __ANDROID_API__
#define __ANDROID_API__ __ANDROID_API_FUTURE__
#endif

#endif
