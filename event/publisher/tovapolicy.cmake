# tovapolicy, the policy loader launcher: the publisher framework's trace,
# errors and configuration reader, the recovery daemon's message logging,
# the three native function tables, and a Java virtual machine loaded from
# the configured Java home through the Windows library calls. Included from
# the top level after event/publisher and jni.
set(tovapolicy_dir ${CMAKE_SOURCE_DIR}/event/publisher)
find_package(JNI QUIET)
if(NOT JNI_FOUND)
  message(STATUS "tovapolicy: no JNI headers, not built")
  return()
endif()
add_library(tovapolicy_core STATIC ${tovapolicy_dir}/tovapolicy_options.cpp ${tovapolicy_dir}/tovapolicy_launch.cpp
            ${tovapolicy_dir}/tovapolicy_main.cpp)
target_include_directories(tovapolicy_core PUBLIC ${tovapolicy_dir} ${JNI_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/outside/lib/qz_mc)
target_link_libraries(tovapolicy_core PUBLIC pubframework "$<LINK_LIBRARY:WHOLE_ARCHIVE,rmd_msglog>" qz_qvdr
                      engcodec qz_dev qz_cu qz_tr qz_mc win32 ${CMAKE_DL_LIBS})
add_executable(tovapolicy ${tovapolicy_dir}/tovapolicy_program.cpp)
target_link_libraries(tovapolicy PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tovapolicy_core>")
# The host's names are bound by what it loads.
set_target_properties(tovapolicy PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(tovapolicy rmd_catalog)

if(QEL_BUILD_TESTS)
  set(tovapolicy_tests ${tovapolicy_dir}/tests/tovapolicy)
  foreach(name options launch)
    add_executable(tovapolicy_${name}_test ${tovapolicy_tests}/tovapolicy_${name}_test.cpp)
    target_link_libraries(tovapolicy_${name}_test PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tovapolicy_core>" GTest::gtest
                          GTest::gtest_main)
    set_target_properties(tovapolicy_${name}_test PROPERTIES ENABLE_EXPORTS ON)
    gtest_discover_tests(tovapolicy_${name}_test DISCOVERY_TIMEOUT 60)
  endforeach()
  if(TARGET jni_classes)
    add_executable(tovapolicy_run_test ${tovapolicy_tests}/tovapolicy_run_test.cpp)
    target_link_libraries(tovapolicy_run_test PRIVATE qel_testsupport GTest::gtest GTest::gtest_main)
    target_include_directories(tovapolicy_run_test PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
    add_dependencies(tovapolicy_run_test tovapolicy jni_classes tovajava utiljava mcjava)
    get_filename_component(jdk_lib_dir ${JAVA_JVM_LIBRARY} DIRECTORY)
    get_filename_component(jdk_lib_dir ${jdk_lib_dir} DIRECTORY)
    get_filename_component(jdk_home ${jdk_lib_dir} DIRECTORY)
    target_compile_definitions(tovapolicy_run_test PRIVATE
      TOVAPOLICY_EXE="$<TARGET_FILE:tovapolicy>" TOVA_CLASS_DIR="${CMAKE_BINARY_DIR}/jni/classes"
      TOVA_BRIDGE_DIR="$<TARGET_FILE_DIR:tovajava>" TOVA_JAVA_HOME="${jdk_home}"
      RMD_CATALOG_DIR="${RMD_CATALOG_DIR}")
    gtest_discover_tests(tovapolicy_run_test DISCOVERY_TIMEOUT 60)
  endif()
endif()
