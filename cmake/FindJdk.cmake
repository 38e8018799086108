# Finds the JDK for jni.h and the Java tests: JAVA_HOME if it holds jni.h, else the JDK that
# provides `javac` on PATH.
if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/include/jni.h")
  set(_jdk_home "$ENV{JAVA_HOME}")
else()
  find_program(DES_ALG_JAVAC javac NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DES_ALG_JAVAC)
    message(FATAL_ERROR "no JDK found: install one (javac on PATH) or set JAVA_HOME")
  endif()
  get_filename_component(_javac_real "${DES_ALG_JAVAC}" REALPATH)
  get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
  get_filename_component(_jdk_home "${_jdk_bin}" DIRECTORY)
endif()
set(DES_ALG_JDK_HOME "${_jdk_home}" CACHE INTERNAL "")
