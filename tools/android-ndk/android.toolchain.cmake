# The stand-in NDK's toolchain file: CMake's own Android support (CMAKE_SYSTEM_NAME Android) over
# this directory, with the flags the NDK's toolchain adds. Reads the NDK's variables:
#   ANDROID_ABI       arm64-v8a (default) or x86_64, the two ABIs the stand-in has
#   ANDROID_PLATFORM  android-N or N, the minimum API level (default and lowest: 21)
#   ANDROID_STL       c++_static (default) or none (the stand-in has no shared C++ runtime)
get_filename_component(ANDROID_NDK "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(ANDROID TRUE)

if(NOT ANDROID_ABI)
  set(ANDROID_ABI arm64-v8a)
endif()
if(NOT ANDROID_ABI MATCHES "^(arm64-v8a|x86_64)$")
  message(FATAL_ERROR "ANDROID_ABI=${ANDROID_ABI}: this NDK has arm64-v8a and x86_64 only")
endif()
if(NOT ANDROID_PLATFORM)
  set(ANDROID_PLATFORM 21)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/platforms.cmake")
string(REGEX REPLACE "^android-" "" ANDROID_PLATFORM_LEVEL "${ANDROID_PLATFORM}")
if(NOT ANDROID_PLATFORM_LEVEL MATCHES "^[0-9]+$"
   OR ANDROID_PLATFORM_LEVEL LESS NDK_MIN_PLATFORM_LEVEL
   OR ANDROID_PLATFORM_LEVEL GREATER NDK_MAX_PLATFORM_LEVEL)
  message(FATAL_ERROR "ANDROID_PLATFORM=${ANDROID_PLATFORM}: this NDK has API levels "
                      "${NDK_MIN_PLATFORM_LEVEL} to ${NDK_MAX_PLATFORM_LEVEL}")
endif()
if(NOT ANDROID_STL)
  set(ANDROID_STL c++_static)
endif()
if(NOT ANDROID_STL MATCHES "^(c\\+\\+_static|none)$")
  message(FATAL_ERROR "ANDROID_STL=${ANDROID_STL}: this NDK has c++_static and none")
endif()

set(CMAKE_SYSTEM_NAME Android)
set(CMAKE_SYSTEM_VERSION ${ANDROID_PLATFORM_LEVEL})
set(CMAKE_ANDROID_NDK "${ANDROID_NDK}")
set(CMAKE_ANDROID_ARCH_ABI ${ANDROID_ABI})
set(CMAKE_ANDROID_STL_TYPE ${ANDROID_STL})
# try_compile projects configure with this file again: pass them the choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_ABI ANDROID_PLATFORM ANDROID_STL)

# What the NDK's toolchain adds to every compile and link.
set(compile_flags "-DANDROID -fdata-sections -ffunction-sections -funwind-tables \
-fstack-protector-strong -no-canonical-prefixes -D_FORTIFY_SOURCE=2 -Wformat \
-Werror=format-security")
set(link_flags "-Wl,--build-id=sha1 -Wl,--no-undefined-version -Wl,--fatal-warnings \
-Wl,--gc-sections -Qunused-arguments -Wl,--no-undefined")
if(ANDROID_PLATFORM_LEVEL LESS 30)
  # Code and read-only data in one segment, as the unwinders and crash symbolization of releases
  # before Android 11 expect.
  string(APPEND link_flags " -Wl,--no-rosegment")
endif()
set(CMAKE_C_FLAGS_INIT "${compile_flags}")
set(CMAKE_CXX_FLAGS_INIT "${compile_flags}")
set(CMAKE_ASM_FLAGS_INIT "${compile_flags}")
foreach(kind SHARED MODULE EXE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link_flags}")
endforeach()
unset(compile_flags)
unset(link_flags)
