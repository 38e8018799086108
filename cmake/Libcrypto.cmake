# libcrypto, the tests' oracle and the benchmarks' peer. A cross build running on Debian's arm64
# multiarch packages uses their arm64 libcrypto, with its headers gathered in the build tree:
# pointing an arm64 compiler at the host's /usr/include would mix in the host's C headers.
set(arm64_crypto /usr/lib/aarch64-linux-gnu/libcrypto.so)
if(CMAKE_CROSSCOMPILING AND DES_ALG_AARCH64_MULTIARCH AND EXISTS ${arm64_crypto}
   AND EXISTS /usr/include/aarch64-linux-gnu/openssl/configuration.h)
  set(openssl_include "${PROJECT_BINARY_DIR}/arm64-openssl-include")
  file(MAKE_DIRECTORY "${openssl_include}/openssl")
  file(GLOB common_headers /usr/include/openssl/*.h)
  file(GLOB arm64_headers /usr/include/aarch64-linux-gnu/openssl/*.h)
  foreach(header IN LISTS common_headers arm64_headers)
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${openssl_include}/openssl/${name}" SYMBOLIC)
  endforeach()
  add_library(OpenSSL::Crypto UNKNOWN IMPORTED GLOBAL)
  set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${arm64_crypto}
                        INTERFACE_INCLUDE_DIRECTORIES "${openssl_include}")
  set(OpenSSL_FOUND TRUE)
else()
  find_package(OpenSSL QUIET COMPONENTS Crypto)
endif()
