// Which sanitizer a test is built under, for the few tests that read the machine's own state
// (the stack, the registers, the library's memory), which sanitizer runtimes use as well.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DES_TEST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DES_TEST_ADDRESS_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define DES_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DES_TEST_THREAD_SANITIZED 1
#endif
#endif

#if defined(DES_TEST_ADDRESS_SANITIZED) || defined(DES_TEST_THREAD_SANITIZED)
#define DES_TEST_SANITIZED 1
#endif
