# The arm64 target shared by both cross compilers, and the one arm64 runtime every arm64
# program runs against under qemu-user. Mixing runtimes hangs: with the sysroot's loader but
# Debian's newer multiarch libc, pthread_create never returns. So:
#   - where Debian's arm64 multiarch C library is installed (the arm64 JDK and libcrypto bring
#     it), everything runs on the multiarch packages: qemu-aarch64 -L /;
#   - otherwise everything runs on the cross sysroot, its libraries pinned so that no multiarch
#     library is ever picked up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(DES_ALG_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${DES_ALG_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(DES_ALG_QEMU_AARCH64 qemu-aarch64 REQUIRED)
if(EXISTS /lib/ld-linux-aarch64.so.1 AND EXISTS /lib/aarch64-linux-gnu/libc.so.6)
  set(DES_ALG_AARCH64_MULTIARCH ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DES_ALG_QEMU_AARCH64} -L /)
else()
  set(DES_ALG_AARCH64_MULTIARCH OFF)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DES_ALG_QEMU_AARCH64} -L ${DES_ALG_AARCH64_SYSROOT}
      -E LD_LIBRARY_PATH=${DES_ALG_AARCH64_SYSROOT}/lib)
endif()
