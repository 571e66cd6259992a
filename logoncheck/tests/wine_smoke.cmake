# Runs the Windows build of the logon checker under wine: its answers and exit
# statuses for a table of library results, and the arguments the library was
# handed. cmake -DWINE=... -DWINESERVER=... -DPREFIX=... -DWORK=... -DEXE=...
# -P wine_smoke.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QelWine.cmake)
set(record ${WORK}/calls)

# result (empty: unset), arguments, expected output stream and text, exit status
set(cases
  "|alice dom secret|out|true|0"
  "256|alice dom secret|out|false|1"
  "1326|alice dom secret|out|false|46"
  "|alice|err|false|1")

foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 result)
  list(GET f 1 args)
  list(GET f 2 stream)
  list(GET f 3 want)
  list(GET f 4 status)
  separate_arguments(args)
  file(REMOVE ${record})
  set(ENV{WYXWINAUTH_RECORD} "Z:${record}")
  if(result STREQUAL "")
    unset(ENV{WYXWINAUTH_RESULT})
  else()
    set(ENV{WYXWINAUTH_RESULT} ${result})
  endif()
  qel_wine_run(run ${EXE} ${args})
  string(STRIP "${run_${stream}}" got)
  if(NOT run_rc STREQUAL status OR NOT got STREQUAL want)
    message(FATAL_ERROR "result '${result}', arguments '${args}': exit ${run_rc} (want ${status}), "
                        "std${stream} '${got}' (want '${want}'); stderr: ${run_err}")
  endif()
  list(LENGTH args n)
  if(n EQUAL 3)
    file(READ ${record} calls)
    # Written in text mode: Windows line ends.
    string(REPLACE "\r" "" calls "${calls}")
    if(NOT calls STREQUAL "alice\tdom\tsecret\n")
      message(FATAL_ERROR "the library was called with '${calls}'")
    endif()
  elseif(EXISTS ${record})
    message(FATAL_ERROR "the library was called without credentials")
  endif()
endforeach()
qel_wine_end()
