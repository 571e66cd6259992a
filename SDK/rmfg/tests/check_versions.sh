#!/bin/sh
# The shared library exports the peer-domain classes in all three interface
# namespaces.
set -e
syms=$(nm -DC --defined-only "$1")
for ns in kelvo_rmf kelvo_rmf2v kelvo_rmf3v; do
  for s in "$ns::RMController::startCallbackThread" "$ns::RMController::domainControlCb" \
           "$ns::HostMembershipSubscriber::isInMembership" "$ns::GSRunnable::run" \
           "$ns::RMRmcpGbl::connectSubsystems" "$ns::RMNodeTable::handleCallback" "$ns::RMDaemonGbl::getStatus" \
           "$ns::RMAgRccp::enumCons" "$ns::RMAgRcp::queueOp" "$ns::RMAgVerUpd::applyMessage" \
           "$ns::RMAgEventCallback::handleCallback"; do
    echo "$syms" | grep -qF "$s" || { echo "missing: $s"; exit 1; }
  done
done
# The session exists once, for every version.
echo "$syms" | grep -qF "kelvo_rmf::RMSession::reconnect" || { echo "missing: kelvo_rmf::RMSession::reconnect"; exit 1; }
echo ok
