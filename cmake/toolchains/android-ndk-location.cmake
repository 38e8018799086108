# Where the Android NDK is: ANDROID_NDK, ANDROID_NDK_HOME or ANDROID_NDK_ROOT (the first that is
# set), as Android Studio and CI runners set them. Sets des_alg_ndk, or stops with the reason.
foreach(var ANDROID_NDK ANDROID_NDK_HOME ANDROID_NDK_ROOT)
  if(NOT "$ENV{${var}}" STREQUAL "")
    set(des_alg_ndk "$ENV{${var}}")
    set(des_alg_ndk_var ${var})
    break()
  endif()
endforeach()
if(NOT DEFINED des_alg_ndk)
  message(FATAL_ERROR
    "No Android NDK: none of ANDROID_NDK, ANDROID_NDK_HOME and ANDROID_NDK_ROOT is set. Install "
    "the NDK and run, for example: ANDROID_NDK=/path/to/ndk cmake --preset android-arm64")
endif()
if(NOT EXISTS "${des_alg_ndk}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR
    "${des_alg_ndk_var}=${des_alg_ndk} is not an Android NDK: it has no "
    "build/cmake/android.toolchain.cmake")
endif()
