// RMController: the one group services controller of a peer-domain
// resource manager. It connects the process to group services, runs up to
// 16 threads that dispatch group services notifications, passes changes of
// the active cluster software version to the update groups that registered
// for them, and keeps the subscription to "HostMembership".
//
// The slot array of dispatch threads has no lock: startCallbackThread and
// cleanupCallbackThreads belong to one thread at a time (construction, the
// building of update groups, destruction). The version registry is guarded
// by a recursive mutex, held while each update group hears of a change.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "GSController.h"
#include "GSRunnable.h"
#include "RMActiveVersion.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class HostMembershipSubscriber;

// The update groups (RMVerUpdGbl) are the targets of version changes; the
// registry holds them by their version interface.
class RMVerUpdGbl;

constexpr int kRMControllerMaxThreads = 16;

struct RMControllerData {
  pthread_t itsCBThreadId;
  GSRunnable* pItsRunnables[kRMControllerMaxThreads];
  pthread_mutex_t itsVuMutex;
  bool bVuMutexInited;
  uint32_t itsActiveVersion;
  RMActiveVersionTarget** itsVuObjects;
  uint32_t itsVuSize;
  uint32_t itsVuCount;
  HostMembershipSubscriber* pItsHostSubscriber;
};

class QZ_RMFG_EXPORT RMController : public kelvo_gscl_V3::GSController {
 public:
  // The client interface version the controller registers with.
  static constexpr unsigned kClientVersion = 0x30016;

  // Initialises the group services client and starts the first dispatch
  // thread; throws RMOperError (after undoing what was done).
  explicit RMController(int unused = 0);
  ~RMController() override;
  RMController(const RMController&) = delete;
  RMController& operator=(const RMController&) = delete;

  ha_gs_callback_rc_t responsivenessCb(const ha_gs_responsiveness_notification_t* n) override;
  void queryCb(const ha_gs_query_notification_t* n) override;
  // Version changes go to every registered update group.
  void domainControlCb(const ha_gs_domain_control_notification_t* n) override;

  // Puts pRunnable, or a new started dispatch thread when it is null, in a
  // free slot, reaping first the slots whose thread has finished; stores
  // the thread id through pThreadId when given. Throws RMTooManyThreads
  // when all 16 slots hold live threads.
  void startCallbackThread(pthread_t* pThreadId, GSRunnable* pRunnable);
  // Stops, joins and deletes every slot's runnable.
  void cleanupCallbackThreads();

  void lockVuObjects();
  void unlockVuObjects();
  // Adds the group unless it is registered; *pVersion gets the active
  // version.
  void registerForKELVOActiveVersionChange(RMActiveVersionTarget* pGroup, uint32_t* pVersion);
  void unregisterForKELVOActiveVersionChange(RMActiveVersionTarget* pGroup);
  uint32_t getKELVOActiveVersion();

  // 0 when subscribed to "HostMembership" on return, else non-zero.
  int subscribeHostMembership();
  bool isInHostMembership(int nodeNumber);

 protected:
  RMControllerData* pItsData;

 private:
  friend struct RMControllerTestPeer;  // tests read the record
};

}  // namespace RMF_NS
