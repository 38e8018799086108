/* The stand-in sysroot's <time.h>: the types libc++'s clocks and thread support name. */
#ifndef DES_ALG_NDK_TIME_H
#define DES_ALG_NDK_TIME_H

#include <stddef.h>
#include <sys/cdefs.h>

__BEGIN_DECLS
typedef long time_t;
typedef long clock_t;
typedef int clockid_t;
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1

time_t time(time_t* t);
int clock_gettime(clockid_t clock, struct timespec* ts);
int nanosleep(const struct timespec* request, struct timespec* remaining);
__END_DECLS

#endif
