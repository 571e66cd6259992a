# The Windows deliverables, cross-built with mingw-w64 (cmake/mingw-w64.cmake):
# the event integration client's DLL and the logon checker, over the real
# Windows headers and import libraries, and the logon library stand-in the
# checker links. Neither tests nor benchmarks: this build is a build check.
if(QEL_BUILD_TESTS OR QEL_BUILD_BENCH)
  message(FATAL_ERROR "the Windows build makes no tests or benchmarks")
endif()
add_subdirectory(outside/win32)
add_subdirectory(outside/wyxwinauth)
add_subdirectory(nrxclient)
add_subdirectory(logoncheck)
