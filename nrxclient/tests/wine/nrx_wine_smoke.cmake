# Runs the Windows probe of liblumqnrx.dll under wine: the FILE transport's
# bytes and one frame over Winsock. cmake -DWINE=... -DWINESERVER=...
# -DPREFIX=... -DWORK=... -DEXE=... -P nrx_wine_smoke.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/QelWine.cmake)
foreach(what file socket)
  file(REMOVE_RECURSE ${WORK}/${what})
  file(MAKE_DIRECTORY ${WORK}/${what})
  qel_wine_run(run ${EXE} ${what} "Z:${WORK}/${what}")
  if(NOT run_rc STREQUAL "0")
    message(FATAL_ERROR "${what}: exit ${run_rc}: ${run_err}")
  endif()
endforeach()
qel_wine_end()
