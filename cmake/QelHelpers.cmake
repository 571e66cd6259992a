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

# qel_component_tests(<prefix> <libs>...): one test program per tests/*_test.cpp.
function(qel_component_tests prefix)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${t} ${support})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QEL_TEST_SRCDIR=${CMAKE_CURRENT_SOURCE_DIR}/tests")
  endforeach()
endfunction()

# qel_component_benches(<prefix> <libs>...): one benchmark program per bench/*.cpp.
function(qel_component_benches prefix)
  if(NOT QEL_BUILD_BENCH)
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(base ${b} NAME_WE)
    add_executable(${prefix}_${base} ${b})
    target_link_libraries(${prefix}_${base} PRIVATE ${ARGN} benchmark::benchmark)
  endforeach()
endfunction()
