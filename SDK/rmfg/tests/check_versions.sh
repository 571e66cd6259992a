#!/bin/sh
# The shared library exports the controller classes in all three interface
# namespaces.
set -e
syms=$(nm -DC --defined-only "$1")
for ns in kelvo_rmf kelvo_rmf2v kelvo_rmf3v; do
  for s in "$ns::RMController::startCallbackThread" "$ns::RMController::domainControlCb" \
           "$ns::HostMembershipSubscriber::isInMembership" "$ns::GSRunnable::run"; do
    echo "$syms" | grep -qF "$s" || { echo "missing: $s"; exit 1; }
  done
done
echo ok
