/* The stand-in sysroot's <pthread.h>: what libc++'s thread support names. libdes_alg makes no
   thread, lock or key, so these types' contents are placeholders of the size of a few words,
   never laid out in its memory; the import check would refuse any call that reached the object. */
#ifndef DES_ALG_NDK_PTHREAD_H
#define DES_ALG_NDK_PTHREAD_H

#include <sched.h>
#include <sys/cdefs.h>
#include <time.h>

/* In C++ this opens an extern "C" block, so the functions below keep unmangled names; the includes
   stay above it because they open and close their own. */
__BEGIN_DECLS
typedef long pthread_t;
typedef int pthread_key_t;
typedef int pthread_once_t;
/* Where long has 8 bytes, as on 64-bit Android, this makes 5 * 8 = 40 bytes. */
typedef struct {
  long placeholder[5];
} pthread_mutex_t;
typedef struct {
  long placeholder[6];
} pthread_cond_t;
typedef struct {
  long placeholder;
} pthread_mutexattr_t;
typedef struct {
  long placeholder[7];
} pthread_attr_t;

/* The outer braces open the struct and the inner ones its array; the single 0 sets element 0 and
   the language zeroes the other four. Being constant, it can initialise a static mutex without
   start-up code. */
#define PTHREAD_MUTEX_INITIALIZER                                                                  \
  {                                                                                                \
    { 0 }                                                                                          \
  }
#define PTHREAD_COND_INITIALIZER                                                                   \
  {                                                                                                \
    { 0 }                                                                                          \
  }
/* No braces here, unlike the two above, because pthread_once_t is a plain int. */
#define PTHREAD_ONCE_INIT 0
#define PTHREAD_MUTEX_RECURSIVE 1

int pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* attr);
int pthread_mutex_lock(pthread_mutex_t* m);
int pthread_mutex_trylock(pthread_mutex_t* m);
int pthread_mutex_unlock(pthread_mutex_t* m);
int pthread_mutex_destroy(pthread_mutex_t* m);
int pthread_mutexattr_init(pthread_mutexattr_t* attr);
int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type);
int pthread_mutexattr_destroy(pthread_mutexattr_t* attr);
int pthread_cond_signal(pthread_cond_t* c);
int pthread_cond_broadcast(pthread_cond_t* c);
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m);
/* The time in t is an absolute deadline, not a duration; struct timespec comes from the time.h
   include. */
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t);
int pthread_cond_destroy(pthread_cond_t* c);
int pthread_once(pthread_once_t* once, void (*init)(void));
pthread_t pthread_self(void);
/* Nonzero means equal, whereas the calls returning an error number use 0 for success. */
int pthread_equal(pthread_t a, pthread_t b);
int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*run)(void*), void* arg);
int pthread_join(pthread_t t, void** result);
int pthread_detach(pthread_t t);
/* At thread exit, destroy receives that thread's value for the key if it is not null. */
int pthread_key_create(pthread_key_t* key, void (*destroy)(void*));
int pthread_key_delete(pthread_key_t key);
void* pthread_getspecific(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void* value);
__END_DECLS

#endif
