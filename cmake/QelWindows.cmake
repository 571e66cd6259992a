# The Windows deliverables, cross-built with mingw-w64 (cmake/mingw-w64.cmake):
# the event integration client's DLL and the logon checker, over the real
# Windows headers and import libraries, and the logon library stand-in the
# checker links. No unit tests or benchmarks: this build is a build check,
# with a smoke run of the checker where wine is installed.
if(QEL_BUILD_TESTS OR QEL_BUILD_BENCH)
  message(FATAL_ERROR "the Windows build makes no unit tests or benchmarks")
endif()
# Programs and DLLs side by side, as Windows finds a program's DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
find_program(QEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(QEL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(QEL_WINE AND QEL_WINESERVER)
  enable_testing()
else()
  message(STATUS "wine not found: no smoke run of the logon checker")
endif()
add_subdirectory(outside/win32)
add_subdirectory(outside/wyxwinauth)
add_subdirectory(nrxclient)
add_subdirectory(logoncheck)
