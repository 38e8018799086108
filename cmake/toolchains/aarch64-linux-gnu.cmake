# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; programs run under
# qemu-user. The runtime is chosen in one place, aarch64-qemu.cmake.
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-qemu.cmake)
