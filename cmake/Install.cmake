# cmake --install: the library, the public header and a CMake package config, so that a consumer
# writes find_package(des_alg CONFIG REQUIRED) and links des_alg::des_alg.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS des_alg EXPORT des_alg_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/des_alg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(DES_ALG_JNI)
  install(FILES "${DES_ALG_HOST_CLASS_SOURCE}"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/des_alg/java/${java_package_dir})
endif()
install(EXPORT des_alg_targets NAMESPACE des_alg::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/des_alg)
configure_package_config_file(cmake/des_alg-config.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/des_alg-config.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/des_alg)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/des_alg-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/des_alg-config.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/des_alg-config-version.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/des_alg)
