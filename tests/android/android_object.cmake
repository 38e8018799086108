# The tests against an Android-linked libdes_alg.so (DES_ALG_TEST_ANDROID_OBJECT names its
# directory) instead of this build's own: the test programs link this build's object but carry no
# run path to it, and every one runs with the loader path set to the Android object and to a glibc
# shim standing in for bionic's libc.so, libdl.so and libm.so. Included by tests/CMakeLists.txt
# before any test program is defined.
get_filename_component(DES_ALG_TEST_ANDROID_OBJECT "${DES_ALG_TEST_ANDROID_OBJECT}" ABSOLUTE)
if(NOT EXISTS "${DES_ALG_TEST_ANDROID_OBJECT}/libdes_alg.so")
  message(FATAL_ERROR "DES_ALG_TEST_ANDROID_OBJECT: no libdes_alg.so in ${DES_ALG_TEST_ANDROID_OBJECT}")
endif()
if(CMAKE_CROSSCOMPILING AND NOT DES_ALG_AARCH64_MULTIARCH)
  message(FATAL_ERROR "Android objects run under qemu on Debian's arm64 multiarch C library "
                      "(libc6:arm64), which is not installed")
endif()
message(STATUS "des_alg: the tests run against ${DES_ALG_TEST_ANDROID_OBJECT}/libdes_alg.so")

set(android_runtime "${CMAKE_CURRENT_BINARY_DIR}/android_runtime")
set(bionic_names "${PROJECT_SOURCE_DIR}/tools/android-ndk/bionic-libc-api21.txt")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/android_shim.map" "LIBC {\n  local: android_*;\n};\n")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/android_empty.cpp" "")
add_library(android_libc SHARED android/glibc_shim.cpp)
target_link_options(android_libc PRIVATE
  "LINKER:--version-script=${CMAKE_CURRENT_BINARY_DIR}/android_shim.map" "LINKER:--no-undefined")
set_target_properties(android_libc PROPERTIES OUTPUT_NAME c)
foreach(lib dl m)
  add_library(android_lib${lib} SHARED "${CMAKE_CURRENT_BINARY_DIR}/android_empty.cpp")
  set_target_properties(android_lib${lib} PROPERTIES OUTPUT_NAME ${lib})
endforeach()
set_target_properties(android_libc android_libdl android_libm PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${android_runtime}")

set(CMAKE_SKIP_BUILD_RPATH ON)
set(android_path "${DES_ALG_TEST_ANDROID_OBJECT}:${android_runtime}")
if(CMAKE_CROSSCOMPILING)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E "LD_LIBRARY_PATH=${android_path}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR env "LD_LIBRARY_PATH=${android_path}")
endif()

# Which objects a test program loads: libdes_alg.so from the Android build, libc.so from the
# shim (which exports exactly bionic's listed names).
add_executable(android_smash_test android/stack_smash_test.cpp)
target_link_libraries(android_smash_test PRIVATE des_alg des_alg_warnings)
target_compile_options(android_smash_test PRIVATE -fno-stack-protector) # only the object's own
add_test(NAME android_object_loaded
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/android/check_loaded.sh
          "${DES_ALG_TEST_ANDROID_OBJECT}" "${android_runtime}" "${bionic_names}"
          "$<IF:$<BOOL:${CMAKE_CROSSCOMPILING}>,qemu,host>" ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:android_smash_test>)
add_test(NAME android_stack_smash_caught COMMAND android_smash_test)

# Tests that start a tool rather than a test program (valgrind's) get the loader path too.
function(des_alg_android_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests AND NOT CMAKE_CROSSCOMPILING)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${android_path}")
  endif()
endfunction()
cmake_language(DEFER CALL des_alg_android_test_environment)
