# Android arm64-v8a with the NDK's own toolchain file.
include("${CMAKE_CURRENT_LIST_DIR}/android-ndk-location.cmake")
include("${des_alg_ndk}/build/cmake/android.toolchain.cmake")
