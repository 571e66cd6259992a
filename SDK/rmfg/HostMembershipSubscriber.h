// HostMembershipSubscriber: the controller's subscription to the group
// services group "HostMembership", whose providers are the nodes where
// group services run (instance number 0, the node number in the high half).
//
// subscribeGroup retries for up to 360 s and then waits for the first
// notification; the cached member list follows every notification and
// answers isInMembership.
#pragma once

#include <pthread.h>

#include "GSProvider.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class QZ_RMFG_EXPORT HostMembershipSubscriber : public kelvo_gscl_V1::GSSubscriber {
 public:
  // Throws RMOperError when its mutexes cannot be made.
  HostMembershipSubscriber();
  ~HostMembershipSubscriber() override;

  // 0 when subscribed; the last group services code after the retry budget;
  // 1 when no notification made it subscribed in 40 waits of 3 s.
  ha_gs_rc_t subscribeGroup() override;
  void subscribeCb(const ha_gs_subscription_notification_t* n) override;
  // True when the node's group services provider (instance 0) is a member.
  bool isInMembership(int nodeNumber);

 private:
  kelvo_gscl_V1::GSMembershipList itsMembershipList;
  // Guards the member list; taken by notifications and queries.
  pthread_mutex_t itsMutex;
  // Serialises subscribeGroup, which holds it across its retries and
  // waits. Kept apart from itsMutex so that the notification the
  // subscription waits for is not held up by the wait itself.
  pthread_mutex_t itsSubscribeMutex;
};

}  // namespace RMF_NS
