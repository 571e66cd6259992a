# Helpers shared by the components' CMake files.

# qel_component_library(<name> <dir>...): a static library of every .cpp/.c
# directly inside the given folders (relative to the current source dir).
function(qel_component_library name)
  set(srcs)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(${name} STATIC ${srcs})
endfunction()

# qel_shared_from(<target> <output-name> <static-lib>): the shared deliverable
# built from the whole static library.
function(qel_shared_from target outname staticlib)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${staticlib}>")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${outname})
endfunction()

# qel_no_undefined(<target>): a shared library links only when every symbol it
# uses is resolved. Left out for clang's sanitizer builds, whose runtimes link
# into executables only.
function(qel_no_undefined target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# qel_component_tests(<prefix> <libs>...): one test program per tests/*_test.cpp
# of the current source dir; qel_folder_tests(<prefix> <dir> <libs>...) does the
# same for a sub-folder. Test programs see their own tests/ folder and, for
# support shared across a deliverable, the deliverable's tests/ folder.
# QEL_TEST_COMPILE_OPTIONS (a preset's cache variable) is added to the test
# programs' own sources only: the sanitizer build compiles them unoptimised,
# which cuts its compile time, while the code under test keeps its flags.
# Every test program takes GoogleTest's headers precompiled (qel_test_pch).
function(qel_folder_tests prefix dir)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  file(GLOB tests CONFIGURE_DEPENDS ${src}/tests/*_test.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${src}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests
                               ${CMAKE_SOURCE_DIR}/testsupport)
    target_link_libraries(${exe} PRIVATE ${ARGN} qel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    if(QEL_TEST_COMPILE_OPTIONS)
      target_compile_options(${exe} PRIVATE ${QEL_TEST_COMPILE_OPTIONS})
    endif()
    target_precompile_headers(${exe} REUSE_FROM qel_test_pch)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QEL_TEST_SRCDIR=${src}/tests")
  endforeach()
endfunction()

function(qel_component_tests prefix)
  qel_folder_tests(${prefix} . ${ARGN})
endfunction()

# qel_component_benches(<prefix> <libs>...): one benchmark program per bench/*.cpp
# of the current source dir; qel_folder_benches(<prefix> <dir> <libs>...) for a
# sub-folder.
function(qel_folder_benches prefix dir)
  if(NOT QEL_BUILD_BENCH)
    return()
  endif()
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  file(GLOB benches CONFIGURE_DEPENDS ${src}/bench/*.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(base ${b} NAME_WE)
    add_executable(${prefix}_${base} ${b})
    target_include_directories(${prefix}_${base} PRIVATE ${src}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests
                               ${CMAKE_SOURCE_DIR}/testsupport)
    target_link_libraries(${prefix}_${base} PRIVATE ${ARGN} qel_testsupport benchmark::benchmark)
  endforeach()
endfunction()

function(qel_component_benches prefix)
  qel_folder_benches(${prefix} . ${ARGN})
endfunction()

# qel_message_catalog(<target> <source.msg>): compiles the message catalog of
# that name (<source>.cat in the current binary dir) with gencat, as the
# target <target>, built by default; <target>_FILE names the catalog.
function(qel_message_catalog target source)
  find_program(GENCAT gencat REQUIRED)
  get_filename_component(stem ${source} NAME_WLE)
  set(cat ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cat)
  add_custom_command(OUTPUT ${cat}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${cat}
    COMMAND ${GENCAT} ${cat} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Compiling the message catalog ${stem}.cat")
  add_custom_target(${target} ALL DEPENDS ${cat})
  set(${target}_FILE ${cat} PARENT_SCOPE)
endfunction()

# qel_shared_bed_test(<name> <target>): one CTest entry for a GoogleTest
# program whose cases share one test bed. It fails when any case fails and
# counts as skipped only when every case skipped.
function(qel_shared_bed_test name target)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/gtest_shared_bed.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SHARED-BED-SUITE-SKIPPED:")
endfunction()
