// The Java entry points desEnc and desDec of qvDESImplementation. Each copies the key's first
// 8 bytes and the whole data array into scratch buffers with the region functions (the Java
// arrays are never pinned), runs the ECB operation on the copy and returns the result in a new
// array. The inputs never change.
//
// Bad input is refused before anything is copied: a Java exception is raised and null returned.
// After every JNI call that can fail the bridge checks for a pending exception and returns at once.
#include <jni.h>

#include <cstddef>
#include <cstdlib>

#include "cipher/wipe.hpp"
#include "des_alg.h"
#include "jni_names.h"

namespace {

using EcbOperation = void (*)(unsigned char*, unsigned char*, int);

constexpr jsize key_bytes = 8;

jbyteArray fail(JNIEnv* env, const char* exception_class, const char* message) {
  jclass cls = env->FindClass(exception_class);
  if (cls != nullptr) { // otherwise FindClass has left its own error pending
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
  }
  return nullptr;
}

// Only the first 8 key bytes are ever used, so only they are copied. Data up to
// `inline_data_bytes` stays on the stack; larger data gets a heap buffer of its exact length.
constexpr std::size_t inline_data_bytes = 512;

struct Scratch {
  unsigned char key[key_bytes];
  unsigned char inline_data[inline_data_bytes];
  unsigned char* data = nullptr;

  ~Scratch() {
    des_alg::wipe(key, sizeof key);
    if (data != inline_data) {
      std::free(data);
    }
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
  const auto size = static_cast<std::size_t>(data_length);
  scratch.data = size <= inline_data_bytes ? scratch.inline_data
                                           : static_cast<unsigned char*>(std::malloc(size));
  if (scratch.data == nullptr) {
    return fail(env, "java/lang/OutOfMemoryError", "no memory for the native data buffer");
  }
  env->GetByteArrayRegion(key, 0, key_bytes, reinterpret_cast<jbyte*>(scratch.key));
  if (env->ExceptionCheck()) {
    return nullptr;
  }
  env->GetByteArrayRegion(data, 0, data_length, reinterpret_cast<jbyte*>(scratch.data));
  if (env->ExceptionCheck()) {
    return nullptr;
  }

  op(scratch.key, scratch.data, blocks);

  jbyteArray result = env->NewByteArray(data_length);
  if (result == nullptr) {
    return nullptr; // NewByteArray has left OutOfMemoryError pending
  }
  env->SetByteArrayRegion(result, 0, data_length, reinterpret_cast<const jbyte*>(scratch.data));
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(result);
    return nullptr;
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
