# Cross build for 64-bit ARM Linux with clang (the compiler the Android NDK ships), on the same
# sysroot and GCC cross runtime as the g++ build; programs run under qemu-user.
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-qemu.cmake)
