# What a host needs to build against the engine: the two shared libraries and
# the headers their exported interface names (component vorla-sdk). Headers
# keep their folder ("interface/qel_zandu.h", "base/IString.h") under
# include/vorla.
include(GNUInstallDirs)
# Installed, libzandu finds libengcodec beside itself.
set_target_properties(zandu PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS zandu engcodec LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vorla-sdk)
set(qel_sdk_headers
    engine/interface/qel_zandu.h=interface
    engine/base/IBoolean.h=base
    engine/base/IString.h=base
    engine/base/IFile.h=base
    engine/base/IMemBlock.h=base
    dvsutils/util/qel_export.h=util
    dvsutils/util/qel_varstring.h=util)
foreach(h IN LISTS qel_sdk_headers)
  string(REPLACE "=" ";" pair ${h})
  list(GET pair 0 file)
  list(GET pair 1 dir)
  install(FILES ${CMAKE_SOURCE_DIR}/${file} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorla/${dir}
          COMPONENT vorla-sdk)
endforeach()

# The installed host: built from the installed prefix alone, with the same
# compiler and flags as the build, then run.
if(QEL_BUILD_TESTS)
  set(qel_host_dir ${CMAKE_SOURCE_DIR}/engine/interface/tests/installed_host)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" qel_bt)
  add_test(NAME engine_installed_host
           COMMAND ${qel_host_dir}/installed_host_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER}
                   "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${qel_bt}}" ${qel_host_dir}/installed_host.cpp)
  set_tests_properties(engine_installed_host PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endif()
