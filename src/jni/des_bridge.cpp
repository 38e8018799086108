// The Java entry points desEnc and desDec of qvDESImplementation. Each copies the key's first
// 8 bytes, then streams `data` through a fixed-size buffer on the stack: a chunk is read with
// GetByteArrayRegion, its counted blocks run through the ECB operation, and it is written into
// the new result array with SetByteArrayRegion. No native allocation is made, whatever the size
// of `data`, and the buffer and key copy are wiped before returning, so no plaintext or key is
// left in native memory. The Java arrays are never pinned, and the inputs never change.
//
// Bad input is refused before anything is copied: a Java exception is raised and null returned.
// After every JNI call that can fail the bridge checks for a pending exception and returns at once.
#include <jni.h>

#include <cstddef>

#include "cipher/common/wipe.hpp"
#include "des_alg.h"
#include "jni_names.h"

namespace {

using EcbOperation = void (*)(unsigned char*, unsigned char*, int);

constexpr jsize key_bytes = 8;
// A whole number of blocks, large enough that the per-chunk key setup and JNI calls vanish
// against the blocks, small enough for any thread's stack.
constexpr jsize chunk_bytes = 16384;
static_assert(chunk_bytes % 8 == 0, "chunks hold whole blocks");

jbyteArray fail(JNIEnv* env, const char* exception_class, const char* message) {
  jclass cls = env->FindClass(exception_class);
  if (cls != nullptr) { // otherwise FindClass has left its own error pending
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
  }
  return nullptr;
}

struct Scratch {
  unsigned char key[key_bytes];
  unsigned char chunk[chunk_bytes];
  std::size_t used = 0; // bytes of `chunk` that ever held data

  ~Scratch() {
    des_alg::wipe(key, sizeof key);
    des_alg::wipe(chunk, used);
  }
};

jbyteArray run(JNIEnv* env, jbyteArray key, jbyteArray data, jint blocks, EcbOperation op) {
  if (key == nullptr) {
    return fail(env, "java/lang/NullPointerException", "key is null");
  }
  if (data == nullptr) {
    return fail(env, "java/lang/NullPointerException", "data is null");
  }
  const jsize key_length = env->GetArrayLength(key);
  const jsize data_length = env->GetArrayLength(data);
  if (key_length < key_bytes) {
    return fail(env, "java/lang/IllegalArgumentException", "key must hold at least 8 bytes");
  }
  if (blocks > data_length / 8) {
    return fail(env, "java/lang/IllegalArgumentException",
                "blocks exceeds the number of whole 8-byte blocks in data");
  }

  Scratch scratch;
  env->GetByteArrayRegion(key, 0, key_bytes, reinterpret_cast<jbyte*>(scratch.key));
  if (env->ExceptionCheck()) {
    return nullptr;
  }
  jbyteArray result = env->NewByteArray(data_length);
  if (result == nullptr) {
    return nullptr; // NewByteArray has left OutOfMemoryError pending
  }
  const jsize counted = blocks > 0 ? 8 * blocks : 0; // blocks <= data_length / 8: no overflow
  for (jsize offset = 0; offset < data_length;) {
    const jsize length = data_length - offset < chunk_bytes ? data_length - offset : chunk_bytes;
    auto* chunk = reinterpret_cast<jbyte*>(scratch.chunk);
    if (static_cast<std::size_t>(length) > scratch.used) {
      scratch.used = static_cast<std::size_t>(length);
    }
    env->GetByteArrayRegion(data, offset, length, chunk);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(result);
      return nullptr;
    }
    if (offset < counted) {
      const jsize transform = counted - offset < length ? counted - offset : length;
      op(scratch.key, scratch.chunk, transform / 8);
    }
    env->SetByteArrayRegion(result, offset, length, chunk);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(result);
      return nullptr;
    }
    offset += length;
  }
  if (counted == 0) {
    // The register's state after a call does not depend on the data: set it as ECB does.
    op(scratch.key, scratch.chunk, 0);
  }
  return result;
}

} // namespace

extern "C" JNIEXPORT jbyteArray JNICALL DES_ALG_JNI_DES_ENC(JNIEnv* env, jobject /*self*/,
                                                            jbyteArray key, jbyteArray data,
                                                            jint blocks) {
  return run(env, key, data, blocks, des_enc);
}

extern "C" JNIEXPORT jbyteArray JNICALL DES_ALG_JNI_DES_DEC(JNIEnv* env, jobject /*self*/,
                                                            jbyteArray key, jbyteArray data,
                                                            jint blocks) {
  return run(env, key, data, blocks, des_dec);
}
