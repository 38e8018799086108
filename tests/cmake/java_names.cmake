cmake_minimum_required(VERSION 3.22)
# cmake -DDOMAIN=... [-DEXPECT_PREFIX=...] -P java_names.cmake
# Prints the package and entry-point prefix for DOMAIN, or the setting's error for a bad one.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/JavaPackage.cmake)
des_alg_java_names("${DOMAIN}" package prefix)
message(STATUS "package ${package} prefix ${prefix}")
if(DEFINED EXPECT_PREFIX AND NOT prefix STREQUAL EXPECT_PREFIX)
  message(FATAL_ERROR "expected ${EXPECT_PREFIX}")
endif()
