/* The stand-in sysroot's <jni.h>: the Java Native Interface types and the calls libdes_alg's
   bridge makes. The function table is an array of pointers whose slot numbers the JNI
   documentation fixes (its "JNI Functions" chapter gives each function's index); the slots this
   file leaves unnamed are padding. The JVM tests run the Android-linked object in a real JVM,
   which is what proves the slots. */
#ifndef DES_ALG_NDK_JNI_H
#define DES_ALG_NDK_JNI_H

#include <stdint.h>

typedef uint8_t jboolean;
typedef int8_t jbyte;
typedef int32_t jint;
typedef int64_t jlong;
typedef jint jsize;

#ifdef __cplusplus
class _jobject {};
class _jclass : public _jobject {};
class _jthrowable : public _jobject {};
class _jarray : public _jobject {};
class _jbyteArray : public _jarray {};
typedef _jobject* jobject;
typedef _jclass* jclass;
typedef _jthrowable* jthrowable;
typedef _jarray* jarray;
typedef _jbyteArray* jbyteArray;
#else
typedef void* jobject;
typedef jobject jclass;
typedef jobject jthrowable;
typedef jobject jarray;
typedef jarray jbyteArray;
#endif

#define JNI_FALSE 0
#define JNI_TRUE 1
#define JNIEXPORT __attribute__((visibility("default")))
#define JNICALL

struct JNINativeInterface;
#ifdef __cplusplus
struct _JNIEnv;
typedef _JNIEnv JNIEnv;
#else
typedef const struct JNINativeInterface* JNIEnv;
#endif

/* Slots 0-3 are reserved; each gap keeps the next named slot at its index. */
struct JNINativeInterface {
  void* slots_0_to_5[6];
  jclass (*FindClass)(JNIEnv*, const char*); /* 6 */
  void* slots_7_to_13[7];
  jint (*ThrowNew)(JNIEnv*, jclass, const char*); /* 14 */
  void* slots_15_to_22[8];
  void (*DeleteLocalRef)(JNIEnv*, jobject); /* 23 */
  void* slots_24_to_170[147];
  jsize (*GetArrayLength)(JNIEnv*, jarray); /* 171 */
  void* slots_172_to_175[4];
  jbyteArray (*NewByteArray)(JNIEnv*, jsize); /* 176 */
  void* slots_177_to_199[23];
  void (*GetByteArrayRegion)(JNIEnv*, jbyteArray, jsize, jsize, jbyte*); /* 200 */
  void* slots_201_to_207[7];
  void (*SetByteArrayRegion)(JNIEnv*, jbyteArray, jsize, jsize, const jbyte*); /* 208 */
  void* slots_209_to_227[19];
  jboolean (*ExceptionCheck)(JNIEnv*); /* 228 */
};

#ifdef __cplusplus
struct _JNIEnv {
  const JNINativeInterface* functions;
  jclass FindClass(const char* name) { return functions->FindClass(this, name); }
  jint ThrowNew(jclass c, const char* message) { return functions->ThrowNew(this, c, message); }
  void DeleteLocalRef(jobject o) { functions->DeleteLocalRef(this, o); }
  jsize GetArrayLength(jarray a) { return functions->GetArrayLength(this, a); }
  jbyteArray NewByteArray(jsize n) { return functions->NewByteArray(this, n); }
  void GetByteArrayRegion(jbyteArray a, jsize start, jsize n, jbyte* to) {
    functions->GetByteArrayRegion(this, a, start, n, to);
  }
  void SetByteArrayRegion(jbyteArray a, jsize start, jsize n, const jbyte* from) {
    functions->SetByteArrayRegion(this, a, start, n, from);
  }
  jboolean ExceptionCheck() { return functions->ExceptionCheck(this); }
};
#endif

#endif
