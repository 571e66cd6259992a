#!/bin/sh
# Builds the threaded tests under ThreadSanitizer (build/tsan; the build
# preset names them) and runs them: the owner lock's test (several host
# threads obtaining, nesting, waiting for and releasing the lock, and the
# failure paths), the base library's thread objects, signal thread, child
# commands and trace registry, the publishers' event queue and pipe, and the
# event client's cache sender and receiver threads, the group services client's locks, dispatch and
# threads, the peer-domain controller's dispatch threads, the registry tables' locks and lock
# sets, the message layer's packet-reading thread (network namespaces: run as root), the
# access client's dispatch threads over the monitoring client stand-in, the session key
# cache's generator threads and consumers, and the recovery daemon's mutexes, conditions and
# per-thread data.
set -eu
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"${JOBS:-4}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
build/tsan/engine/engine_Qel_Lock_test
for t in CRunnable CSignalHandler CCommand CTraceManager; do
  build/tsan/SDK/base/SDK_base_${t}_test --gtest_brief=1
done
for t in pub_queue pub_external; do
  build/tsan/event/publisher/event_publisher_${t}_test --gtest_brief=1
done
for t in cache receiver; do
  build/tsan/nrxclient/nrx_lumq_${t}_test --gtest_brief=1
done
for t in GSLock GSController GSThread; do
  build/tsan/pgs/gscl/gscl_${t}_test --gtest_brief=1
done
build/tsan/SDK/rmfg/SDK_rmfg_RMController_test --gtest_brief=1
build/tsan/SDK/rmfg/SDK_rmfg_RMSession_test --gtest_brief=1
build/tsan/SDK/rmfg/SDK_rmfg_RMNodeTable_test --gtest_brief=1
build/tsan/SDK/rmfg/SDK_rmfg_RMRmcpGbl_test --gtest_brief=1
build/tsan/SDK/rmfg/SDK_rmfg_RMQuorum_test --gtest_brief=1
# The framework's threaded tests: scheduler, monitors, control points over
# the RM API's callback threads, per-thread errors and trace, aggregates.
for t in RMSchedule RMScheduleV1 RMMonitor RMRmcp RMTrace RMErrors RMExceptions RMTableMonitor RMRcp RMDefine \
         RMEnum RMRccpAttrAccess RMRccp RMVerUpdApply; do
  build/tsan/SDK/rmf/SDK_rmf_${t}_test --gtest_brief=1
done
build/tsan/SDK/rmfg/SDK_rmfg_RMAgGroup_test --gtest_brief=1
# Resource tables walked while resources go, aggregates over their event
# threads, the update group over group services, the daemon's status.
for t in RMRcpTable RMRccpClassAttrs RMDaemon; do
  build/tsan/SDK/rmf/SDK_rmf_${t}_test --gtest_brief=1
done
for t in RMVerUpdGbl RMAgRcp RMAgRccp RMAgState RMAgVerUpd; do
  build/tsan/SDK/rmfg/SDK_rmfg_${t}_test --gtest_brief=1
done
build/tsan/SDK/rmf/SDK_rmf_RMTable_test --gtest_brief=1
build/tsan/SDK/rmf/SDK_rmf_RMTreeLockSets_test --gtest_brief=1
build/tsan/qzprm/lib/qzprm_qz2prm_thread_test --gtest_brief=1
# The topology client's route reads while the daemon rewrites the table from another thread.
cmake --build --preset tsan --target topoclient_hb_route_test -j"${JOBS:-4}"
build/tsan/pts/pam/lib/topoclient_hb_route_test --gtest_brief=1
build/tsan/SDK/rmac/SDK_rmac_RMACSession_test --gtest_brief=1
build/tsan/outside/lib/qz_mc/outside_qz_mc_qz_mc_rmac_test --gtest_brief=1
for t in context gentor trace; do
  build/tsan/security/SKC/lib/skc_skc_${t}_test --gtest_brief=1
done
build/tsan/daemon/daemon_Qel_Mutex_test --gtest_brief=1
# The RM API's session threads, scheduler and callback threads against the fake daemon (run as root).
for t in session sched requests; do
  build/tsan/rmc/rmgrapi/rmgrapi_rmgrapi_${t}_test --gtest_brief=1
done
# The crypto library's blinded RSA operations on several threads.
build/tsan/security/DOZ/fyra/fyra_FyraRsa_test --gtest_filter='*Threads*' --gtest_brief=1
