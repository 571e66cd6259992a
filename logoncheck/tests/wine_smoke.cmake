# Runs the Windows build of the logon checker under wine in a private prefix:
# its answers and exit statuses for a table of library results, and the
# arguments the library was handed. cmake -DWINE=... -DWINESERVER=... -DEXE=...
# -DWORK=<directory> -P wine_smoke.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
set(ENV{WINEPREFIX} ${WORK}/prefix)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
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
  # Output into files, not pipes: the wine server that a run starts keeps
  # the run's descriptors open while it lives on.
  execute_process(COMMAND ${WINE} ${EXE} ${args} RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/out ERROR_FILE ${WORK}/err
                  TIMEOUT 120)
  file(READ ${WORK}/out out)
  file(READ ${WORK}/err err)
  string(STRIP "${${stream}}" got)
  if(NOT rc STREQUAL status OR NOT got STREQUAL want)
    message(FATAL_ERROR "result '${result}', arguments '${args}': exit ${rc} (want ${status}), "
                        "std${stream} '${got}' (want '${want}'); stderr: ${err}")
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
# The prefix's server ends by itself once its last program has ended.
execute_process(COMMAND ${WINESERVER} -w OUTPUT_FILE ${WORK}/server ERROR_FILE ${WORK}/server TIMEOUT 60)
