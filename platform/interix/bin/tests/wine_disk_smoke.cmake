# The Windows-built windiskhelper in server mode, fed request packets over
# pipes (wine_disk.py); WINE, WINESERVER, PREFIX, WORK and EXE come from the
# caller.
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/QelWine.cmake)
find_program(PYTHON3 python3 REQUIRED)
execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/wine_disk.py ${WINE} ${EXE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 180)
qel_wine_end()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine disk run failed (${rc}): ${out}")
endif()
message(STATUS "${out}")
