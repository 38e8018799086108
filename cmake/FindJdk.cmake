# Points FindJNI (and the Java tests) at the JDK that provides `javac` on PATH, unless JAVA_HOME
# already names one.
if(NOT DEFINED ENV{JAVA_HOME} OR NOT EXISTS "$ENV{JAVA_HOME}/include/jni.h")
  find_program(DES_ALG_JAVAC javac REQUIRED)
  get_filename_component(_javac_real "${DES_ALG_JAVAC}" REALPATH)
  get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
  get_filename_component(_jdk_home "${_jdk_bin}" DIRECTORY)
  set(ENV{JAVA_HOME} "${_jdk_home}")
endif()
set(DES_ALG_JDK_HOME "$ENV{JAVA_HOME}" CACHE INTERNAL "")
