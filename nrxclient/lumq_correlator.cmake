# The state correlator's JNI code needs a JDK's headers; its test runs the
# real virtual machine with the test correlator class.
find_package(Java QUIET COMPONENTS Development)
if(WIN32)
  # The build machine's JDK headers: on 64-bit Windows the JNI types have the
  # same sizes (32-bit jint, 64-bit jlong); JNIEXPORT is set in the source.
  if(Java_JAVAC_EXECUTABLE)
    file(REAL_PATH ${Java_JAVAC_EXECUTABLE} nrx_javac)
    get_filename_component(nrx_jdk ${nrx_javac} DIRECTORY)
    get_filename_component(nrx_jdk ${nrx_jdk} DIRECTORY)
  endif()
  if(NOT Java_JAVAC_EXECUTABLE OR NOT EXISTS ${nrx_jdk}/include/jni.h)
    message(FATAL_ERROR "nrxclient: the state correlator needs a JDK")
  endif()
  file(GLOB nrx_jni_md ${nrx_jdk}/include/*/jni_md.h)
  list(GET nrx_jni_md 0 nrx_jni_md)
  get_filename_component(nrx_jni_md ${nrx_jni_md} DIRECTORY)
  target_include_directories(lumqnrx_core PRIVATE ${nrx_jdk}/include ${nrx_jni_md})
  return()
endif()
find_package(JNI QUIET)
if(NOT JNI_FOUND OR NOT Java_JAVAC_EXECUTABLE)
  message(FATAL_ERROR "nrxclient: the state correlator needs a JDK")
endif()
target_include_directories(lumqnrx_core PRIVATE ${JNI_INCLUDE_DIRS})
if(QEL_BUILD_TESTS)
  set(nrx_class_dir ${CMAKE_CURRENT_BINARY_DIR}/nrx_classes)
  file(GLOB_RECURSE nrx_java_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/*.java)
  add_custom_command(OUTPUT ${nrx_class_dir}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${nrx_class_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${nrx_class_dir}
    COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror -d ${nrx_class_dir} ${nrx_java_srcs}
    COMMAND ${CMAKE_COMMAND} -E touch ${nrx_class_dir}.stamp
    DEPENDS ${nrx_java_srcs}
    COMMENT "Compiling the test correlator")
  add_custom_target(nrx_test_classes DEPENDS ${nrx_class_dir}.stamp)
  list(GET JAVA_JVM_LIBRARY 0 nrx_libjvm)
  get_filename_component(nrx_libjvm_dir ${nrx_libjvm} DIRECTORY)
  add_executable(nrx_lumq_correlator_test tests/jvm/lumq_correlator_test.cpp)
  add_dependencies(nrx_lumq_correlator_test nrx_test_classes)
  target_include_directories(nrx_lumq_correlator_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(nrx_lumq_correlator_test PRIVATE NRX_CLASS_DIR="${nrx_class_dir}"
                             NRX_JVM_DIR="${nrx_libjvm_dir}")
  target_link_libraries(nrx_lumq_correlator_test PRIVATE lumqnrx_testsupport GTest::gtest GTest::gtest_main)
  # The virtual machine handles its own faults and keeps its memory to the end.
  gtest_discover_tests(nrx_lumq_correlator_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
endif()
