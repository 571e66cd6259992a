# The socket half of the client: name resolution and targets, framed IPC over
# Winsock, the ICMP echo and the secure sockets over the loaded toolkit.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
  target_link_libraries(lumqnrx_core PUBLIC win32 PkgConfig::TIRPC ${CMAKE_DL_LIBS})
endif()
if(QEL_BUILD_TESTS)
  target_sources(lumqnrx_testsupport PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/nrx_socket_support.cpp)
  add_dependencies(lumqnrx_testsupport brxssl)
  target_compile_definitions(lumqnrx_testsupport PRIVATE
    NRX_BRXSSL_DIR="$<TARGET_FILE_DIR:brxssl>")
endif()
target_include_directories(lumqnrx_core PUBLIC ${CMAKE_SOURCE_DIR}/outside/lib/brxssl)
include(${CMAKE_CURRENT_SOURCE_DIR}/lumq_correlator.cmake)
