/*
 * Keeps a local copy of a group's member list and answers whether a node is in it. subscribeGroup
 * first retries the base class call, then waits until the client state shows that the subscription
 * took hold. Notifications enter through subscribeCb, which refreshes the list under the same
 * mutex that isInMembership takes, so a query sees the list before or after an update, not halfway
 * through one.
 */
#include "HostMembershipSubscriber.h"

#include <errno.h>

#include <exception>

#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "trace/RMTrace.h"
#include "os_platform.h"
#include "qz_cu.h"
#include "qz_cu_net.h"

namespace RMF_NS {

namespace {
// Used up in steps of kRetryWaitUs: 360000000 / 100000 gives 3600 attempts with 3599 sleeps
// between them. Time spent inside the calls themselves is not counted.
constexpr long kRetryBudgetUs = 360000000;
constexpr useconds_t kRetryWaitUs = 100000;
constexpr int kSubscribeWaits = 40;
constexpr int kSubscribeWaitSec = 3;

struct Hold {
  explicit Hold(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
  ~Hold() { pthread_mutex_unlock(m); }
  pthread_mutex_t* m;
};

unsigned memberCount(const ha_gs_membership_t* m) {
  return m != nullptr ? m->gs_count : 0;
}

void traceProviders(unsigned id, const ha_gs_membership_t* m) {
  if (m == nullptr || m->gs_count == 0 || m->gs_providers == nullptr) {
    rmfg_trace::info(id, 0);
    return;
  }
  rmfg_trace::info(id, 1, static_cast<const void*>(m->gs_providers),
                   static_cast<unsigned>(m->gs_count * sizeof(ha_gs_provider_t)));
}
}  // namespace

HostMembershipSubscriber::HostMembershipSubscriber()
    : GSSubscriber("HostMembership", HA_GS_SUBSCRIBE_ALL_MEMBERSHIP) {
  RMInitMutex(&itsMutex);
  try {
    RMInitMutex(&itsSubscribeMutex);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the first mutex has
    // to be destroyed here.
    pthread_mutex_destroy(&itsMutex);
    throw;
  }
}

HostMembershipSubscriber::~HostMembershipSubscriber() {
  pthread_mutex_destroy(&itsSubscribeMutex);
  pthread_mutex_destroy(&itsMutex);
}

ha_gs_rc_t HostMembershipSubscriber::subscribeGroup() {
  Hold hold(&itsSubscribeMutex);
  rmfg_trace::info(0x44A, 0);
  ha_gs_rc_t rc = HA_GS_OK;
  for (long budget = kRetryBudgetUs;;) {
    rc = GSSubscriber::subscribeGroup();
    if (rc == HA_GS_OK) break;
    budget -= kRetryWaitUs;
    if (budget <= 0) break;
    __wrap_usleep(kRetryWaitUs);
  }
  int waitRc = -1;
  if (rc != HA_GS_OK) {
    int line = __LINE__;
    int subRc = rc;
    rmfg_trace::info(0x44C, 3, &line, 4u, &subRc, 4u, &waitRc, 4u);
    return rc;
  }
  try {
    // The state is tested before the first wait too, since the notification may already have
    // arrived by then.
    for (int i = 0; i < kSubscribeWaits && getClientState() != kelvo_gscl::GS_IAM_SUBSCRIBED; ++i) {
      struct timeval now;
      cu_gettimeofday_1(&now);
      timespec deadline{now.tv_sec + kSubscribeWaitSec, static_cast<long>(now.tv_usec) * 1000};
      waitRc = waitForNotification(kelvo_gscl::GS_TRIGGER_AFTER_CALLBACK, &deadline, nullptr, nullptr);
      if (getClientState() == kelvo_gscl::GS_IAM_SUBSCRIBED) break;
      if (waitRc != kelvo_gscl::GS_WAITFOR_PENDING) break;
    }
  } catch (std::exception& e) {
    // An exception from the wait is only traced; the state check below still decides the result.
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
    kelvo_rmf::RMTraceRecordError(0x44C, "HostMembershipSubscriber::subscribeGroup", __LINE__,
                                  __FILE__, err);
    if (err != nullptr) cu_rel_error_1(err);
  }
  if (getClientState() == kelvo_gscl::GS_IAM_SUBSCRIBED) {
    rmfg_trace::info(0x44B, 0);
    return HA_GS_OK;
  }
  int line = __LINE__;
  int subRc = rc;
  rmfg_trace::info(0x44C, 3, &line, 4u, &subRc, 4u, &waitRc, 4u);
  // rc is still HA_GS_OK here, so returning it would report success.
  return static_cast<ha_gs_rc_t>(1);
}

void HostMembershipSubscriber::subscribeCb(const ha_gs_subscription_notification_t* n) {
  Hold hold(&itsMutex);
  int type = n->gs_notification_type;
  int stype = n->gs_subscription_type;
  unsigned full = memberCount(n->gs_full_membership);
  unsigned changing = memberCount(n->gs_changing_membership);
  rmfg_trace::info(0x44E, 4, &type, 4u, &stype, 4u, &full, 4u, &changing, 4u);
  if (changing > 0) {
    if (stype & HA_GS_SUBSCRIPTION_DELTA_JOIN) traceProviders(0x44F, n->gs_changing_membership);
    if (stype & HA_GS_SUBSCRIPTION_DELTA_LEAVE) traceProviders(0x450, n->gs_changing_membership);
  }
  // The list is fetched anew on every notification; the changing members above serve the trace
  // only.
  getMembers(itsMembershipList);
}

bool HostMembershipSubscriber::isInMembership(int nodeNumber) {
  // A number that does not fit the provider's half is nobody's.
  if (nodeNumber < 0 || nodeNumber > 0x7fff) return false;
  ha_gs_provider_t p{};
  p._gs_provider_info._gs_instance_number = 0;
  // Without the range check the cast would wrap: 65537 would become 1 and be looked up as node 1.
  p._gs_provider_info._gs_node_number = static_cast<short>(nodeNumber);
  Hold hold(&itsMutex);
  return itsMembershipList.exists(p) != 0;
}

}  // namespace RMF_NS
