# Script-mode helpers of the smoke runs under wine (cmake -P). The caller sets
# WINE, WINESERVER, PREFIX (the wine prefix, private to the build) and WORK.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

# qel_wine_run(<var> <program> <args>...): runs the Windows program; sets
# <var>_rc, <var>_out and <var>_err. Output goes into files, not pipes: the
# wine server that a run starts keeps the run's descriptors open while it
# lives on.
function(qel_wine_run var exe)
  execute_process(COMMAND ${WINE} ${exe} ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/out
                  ERROR_FILE ${WORK}/err TIMEOUT 120)
  file(READ ${WORK}/out out)
  file(READ ${WORK}/err err)
  set(${var}_rc "${rc}" PARENT_SCOPE)
  set(${var}_out "${out}" PARENT_SCOPE)
  set(${var}_err "${err}" PARENT_SCOPE)
endfunction()

# qel_wine_end(): waits for the prefix's server, which ends by itself once
# its last program has ended.
function(qel_wine_end)
  execute_process(COMMAND ${WINESERVER} -w OUTPUT_FILE ${WORK}/server ERROR_FILE ${WORK}/server TIMEOUT 60)
endfunction()
