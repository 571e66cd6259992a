#!/bin/sh
# The shared library exports the versioned classes in all three interface
# namespaces and the shared error code once.
set -e
lib="$1"
syms=$(nm -DC --defined-only "$lib")
for ns in kelvo_rmf kelvo_rmf2v kelvo_rmf3v; do
  for s in "$ns::RMSchedule::addOperation" "$ns::RMMonitor::addAttribute" "$ns::RMTraceInit()" \
           "$ns::RMInitMutex"; do
    echo "$syms" | grep -qF "$s" || { echo "missing: $s"; exit 1; }
  done
done
for s in "kelvo_rmf::RMConcatErrors" "kelvo_rmf::RMOperError::RMOperError" "rmf_debugf" \
         "cu_mesgtbl_qz_rmf_set"; do
  echo "$syms" | grep -qF "$s" || { echo "missing: $s"; exit 1; }
done
for s in "kelvo_rmf2v::RMOperError" "kelvo_rmf3v::RMConcatErrors"; do
  if echo "$syms" | grep -qF "$s"; then echo "versioned copy of shared code: $s"; exit 1; fi
done
echo ok
