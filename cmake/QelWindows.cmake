# The Windows deliverables, cross-built with mingw-w64 (cmake/mingw-w64.cmake):
# the event integration client's DLL and the logon checker, over the real
# Windows headers and import libraries, and the logon library stand-in the
# checker links. No unit tests or benchmarks: this build is a build check,
# with smoke runs of the checker and of the client's DLL where wine is
# installed (one wine prefix in the build folder, one run at a time).
if(QEL_BUILD_TESTS OR QEL_BUILD_BENCH)
  message(FATAL_ERROR "the Windows build makes no unit tests or benchmarks")
endif()
# Programs and DLLs side by side, as Windows finds a program's DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
find_program(QEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(QEL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
set(QEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(QEL_WINE AND QEL_WINESERVER)
  enable_testing()
else()
  message(STATUS "wine not found: no smoke runs of the Windows deliverables")
endif()

# qel_wine_smoke(<name> <program target> <script>): a test that runs the
# script (see cmake/QelWine.cmake) with the program, when wine is installed.
function(qel_wine_smoke name target script)
  if(NOT QEL_WINE OR NOT QEL_WINESERVER)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DWINE=${QEL_WINE} -DWINESERVER=${QEL_WINESERVER} -DPREFIX=${QEL_WINE_PREFIX}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name} -DEXE=$<TARGET_FILE:${target}> -P ${script})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine)
endfunction()
# The platform layer's byte-order header, which the client's DLL uses.
add_library(qel_platform_byteorder INTERFACE)
target_include_directories(qel_platform_byteorder INTERFACE ${CMAKE_SOURCE_DIR}/outside/lib/platform)
add_subdirectory(outside/lib/win32)
add_subdirectory(outside/fakes/ntkernel)
add_subdirectory(outside/lib/wyxwinauth)
add_subdirectory(nrxclient)
add_subdirectory(logoncheck)
add_subdirectory(platform/interix)
