#!/bin/sh
# The shared library exports the versioned classes in all three interface
# namespaces and the shared error code once.
set -e
lib="$1"
syms=$(nm -DC --defined-only "$lib")
for ns in kelvo_rmf kelvo_rmf2v kelvo_rmf3v; do
  for s in "$ns::RMSchedule::addOperation" "$ns::RMMonitor::addAttribute" "$ns::RMTraceInit()" \
           "$ns::RMInitMutex" "$ns::RMRmcp::initRMapi" "$ns::RMRunnable::run" \
           "$ns::RMDaemon::handleSVK" "$ns::stubAsyncError" "$ns::setRCCPStubAddresses"; do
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
# Version 1 has no RMC messages; versions 2 and 3 do.
for ns in kelvo_rmf2v kelvo_rmf3v; do
  echo "$syms" | grep -qF "$ns::RMRmcp::sendRMCMessage" || { echo "missing: $ns sendRMCMessage"; exit 1; }
done
if echo "$syms" | grep -qF "kelvo_rmf::RMRmcp::sendRMCMessage"; then
  echo "version 1 has sendRMCMessage"; exit 1
fi
# Only version 3 has the batch stubs.
echo "$syms" | grep -qF "kelvo_rmf3v::stubBatchDefineResources" || { echo "missing: batch stubs"; exit 1; }
for ns in kelvo_rmf kelvo_rmf2v; do
  if echo "$syms" | grep -qF "$ns::stubBatchDefineResources"; then echo "$ns has batch stubs"; exit 1; fi
done
# Every version has the control points; only 2 and 3 the enumeration threshold.
for ns in kelvo_rmf kelvo_rmf2v kelvo_rmf3v; do
  for s in "$ns::RMRccp::createRCPs" "$ns::RMRccp::enumerateSelectResources" "$ns::RMRcp::getAttributeValues"; do
    echo "$syms" | grep -qF "$s" || { echo "missing: $s"; exit 1; }
  done
done
for ns in kelvo_rmf2v kelvo_rmf3v; do
  echo "$syms" | grep -qF "$ns::RMRccp::setSendEnumThreshold" || { echo "missing: $ns threshold"; exit 1; }
done
if echo "$syms" | grep -qF "kelvo_rmf::RMRccp::setSendEnumThreshold"; then
  echo "version 1 has the enumeration threshold"; exit 1
fi
echo ok
