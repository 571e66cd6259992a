# The Windows-built winnetconf in server mode, fed request packets over pipes
# (wine_frame.py); WINE, WINESERVER, PREFIX, WORK and EXE come from the caller.
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/QelWine.cmake)
find_program(PYTHON3 python3 REQUIRED)
# The driver image where the service's binary path points, so that starting
# it is tried in wine's device host.
get_filename_component(bindir ${EXE} DIRECTORY)
if(EXISTS ${bindir}/hadeadman64.sys AND IS_DIRECTORY ${PREFIX}/drive_c/windows/system32/drivers)
  file(COPY ${bindir}/hadeadman64.sys DESTINATION ${PREFIX}/drive_c/windows/system32/drivers)
endif()
execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/wine_frame.py ${WINE} ${EXE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 180)
qel_wine_end()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine frame run failed (${rc}): ${out}")
endif()
message(STATUS "${out}")
