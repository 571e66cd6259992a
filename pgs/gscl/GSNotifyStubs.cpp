// Notification routing: each stub finds its client by the notification's
// token, updates the cached state, then delivers before the callback, runs
// it, and delivers after it. No lock is held across the callback.
#include <stdio.h>

#include "GSClientData.h"
#include "GSCodeNames.h"
#include "GSController.h"
#include "GSControllerData.h"
#include "GSDebug.h"
#include "GSDebugState.h"
#include "GSProvider.h"
#include "GSProviderData.h"
#include "GSRWLockImpl.h"
#include "GSUtil.h"

namespace kelvo_gscl_V1 {

using namespace kelvo_gscl;

namespace {

// Whether the provider with data d proposed prop (p->getId() read inline).
bool isMine(const GSxProviderData* d, const ha_gs_proposal_t* prop) {
  // A notification without a proposal counts as nobody's request.
  return prop != nullptr && prop->gs_proposed_by.gs_provider_id == gscl_provider_id(d);
}

// A write hold of a client's object lock for the cached copies that one
// notification updates together (what setMembers and the state-value
// setters each take). A hold that was refused is not given back.
class GSClientLockHold {
 public:
  // The write hold nests, so a thread that already writes gets one more level. A thread that holds
  // a tracked read gets EDEADLK instead; the updates then go on without a write hold and the
  // destructor releases nothing.
  explicit GSClientLockHold(GSClient* c) : _l(GSLockAccess::impl(*c)), _held(_l->writeLock() == 0) {}
  ~GSClientLockHold() {
    if (_held) _l->release();
  }
  // A copy would give the same single hold back twice.
  GSClientLockHold(const GSClientLockHold&) = delete;
  GSClientLockHold& operator=(const GSClientLockHold&) = delete;

 private:
  // Must stay declared before _held, whose initializer locks through this pointer.
  GSRWLockImpl* _l;
  bool _held;
};

}  // namespace

struct GSNotifyDelivery {
  // Runs the three steps on the calling thread with the same for_my_req. The stubs end their
  // GSClientLockHold scope before they come here, so the callback may take the client's lock
  // itself.
  template <typename N, typename Cb>
  static void deliver(GSClient* c, const N* n, int for_my_req, Cb callback) {
    received(c, GS_TRIGGER_BEFORE_CALLBACK, n, for_my_req);
    callback();
    received(c, GS_TRIGGER_AFTER_CALLBACK, n, for_my_req);
  }

  // c->setNotificationReceived, without the call where it would do nothing:
  // a step that only passes the transaction lock, with that lock free,
  // nothing to clear and no detail trace.
  static void received(GSClient* c, GSWaitForTriggerType trigger, const void* n, int for_my_req) {
    GSxClientData* d = c->_clData;
    // With for_my_req 1 the step after the callback goes through in each case, while the step
    // before it may be skipped when the transaction lock is free. With for_my_req 0 a set
    // tid_valid forces the call on both steps.
    if ((for_my_req == 0 || trigger != GS_TRIGGER_AFTER_CALLBACK) &&
        GSLockAccess::impl(d->_transactionLock)->isFree() &&
        (for_my_req != 0 || !__atomic_load_n(&d->tid_valid, __ATOMIC_ACQUIRE)) &&
        !gscl_debugging(GSCL_DBG_DETAIL))
      return;
    c->setNotificationReceived(trigger, n, for_my_req);
  }
};

void GSController::stub_nPhaseCb(const ha_gs_n_phase_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  // The lookup compares the token, skips idle clients and accepts a provider alone, so a
  // subscriber's token ends in the error line too. It comes before the state changes below, which
  // could make the client unroutable.
  GSProvider* p = ctl != nullptr ? GSControllerStubs::provider(ctl, n->gs_provider_token) : nullptr;
  if (p == nullptr) {
    GSdebugf(GSCL_DBG_ERROR, "stub_nPhaseCb token %d not found\n", n->gs_provider_token);
    return;
  }
  const ha_gs_proposal_t* prop = n->gs_proposal;
  int for_my_req;
  // A join is recognized by the state and not by the id, since a joining provider receives its id
  // only in stub_approvedCb.
  if (n->gs_protocol_type == HA_GS_JOIN)
    for_my_req = p->getClientState() == GS_IAM_JOINING;
  else
    for_my_req = isMine(p->_provData, prop);
  if (n->gs_protocol_type == HA_GS_LEAVE && isMine(p->_provData, prop)) {
    for_my_req = 1;
    p->setClientState(GS_IAM_IDLE);
  } else if (n->gs_protocol_type == HA_GS_FAILURE_LEAVE) {
    // Overrides isMine: a failure leave does not count as this client's request even when the
    // proposal names its id.
    for_my_req = 0;
  }
  if (prop != nullptr) {
    const bool current = n->gs_protocol_type == HA_GS_JOIN && p->getClientState() == GS_IAM_JOINING;
    // Phase 2 of 3 without a proposed value, for a provider that is not joining, meets none of the
    // three conditions: the lock is not taken and the value cached in phase 1 stays.
    const bool first = prop->gs_phase_info.gs_num_phases == 1 || prop->gs_phase_info.gs_phase_number == 1;
    const bool proposed = (prop->gs_whats_changed & HA_GS_PROPOSED_STATE_VALUE) != 0;
    if (current || first || proposed) {
      // One hold of the client's lock; a first phase's proposed value is
      // cleared unless the proposal brings one (a copy replaces it whole).
      GSxClientData* d = p->_clData;
      GSClientLockHold hold(p);
      if (current) d->_currentStateValue.copy(prop->gs_current_state_value);
      d->_proposedStateValue.copy(proposed ? prop->gs_proposed_state_value : nullptr);
    }
  }
  GSNotifyDelivery::deliver(p, n, for_my_req, [&] { p->nPhaseCb(n); });
}

void GSController::stub_approvedCb(const ha_gs_approved_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  GSProvider* p = ctl != nullptr ? GSControllerStubs::provider(ctl, n->gs_provider_token) : nullptr;
  if (p == nullptr) {
    GSdebugf(GSCL_DBG_ERROR, "stub_approvedCb provider_token=%d not found\n", n->gs_provider_token);
    return;
  }
  const ha_gs_proposal_t* prop = n->gs_proposal;
  int for_my_req = isMine(p->_provData, prop);
  if (n->gs_protocol_type == HA_GS_JOIN) {
    if (p->getClientState() == GS_IAM_JOINING) {
      // for_my_req was worked out before this id was known, so it is set explicitly below. The id
      // is stored before the state becomes GS_IAM_JOINED.
      if (prop != nullptr) p->setId(prop->gs_proposed_by);
      for_my_req = 1;
      p->setClientState(GS_IAM_JOINED);
    } else {
      GSString id;
      GSCL_TRACE(GSCL_DBG_GENERAL, "%s: join approved while already joined\n", (const char*)(id = getTraceIdStr(p)));
    }
  } else if (n->gs_protocol_type == HA_GS_LEAVE && isMine(p->_provData, prop)) {
    p->setClientState(GS_IAM_IDLE);
  } else if (n->gs_protocol_type == HA_GS_FAILURE_LEAVE) {
    for_my_req = 0;
  }
  if (prop != nullptr) {
    GSxClientData* d = p->_clData;
    GSClientLockHold hold(p);
    // The member list is replaced only when the proposal flags a membership change; the two state
    // values are replaced with each proposal. One hold covers all three, so a reader under the
    // lock does not see new members with old values, and the callback finds them updated.
    if (prop->gs_whats_changed & HA_GS_UPDATED_MEMBERSHIP) d->_members.copy(prop->gs_current_providers);
    d->_currentStateValue.copy(prop->gs_current_state_value);
    d->_proposedStateValue.copy(prop->gs_proposed_state_value);
  }
  GSNotifyDelivery::deliver(p, n, for_my_req, [&] { p->approvedCb(n); });
}

void GSController::stub_rejectedCb(const ha_gs_rejected_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  GSProvider* p = ctl != nullptr ? GSControllerStubs::provider(ctl, n->gs_provider_token) : nullptr;
  if (p == nullptr) {
    GSdebugf(GSCL_DBG_ERROR, "stub_rejectedCb provider_token=%d not found\n", n->gs_provider_token);
    return;
  }
  const ha_gs_proposal_t* prop = n->gs_proposal;
  int for_my_req = isMine(p->_provData, prop);
  if (n->gs_protocol_type == HA_GS_FAILURE_LEAVE) {
    for_my_req = 0;
  } else if (n->gs_protocol_type == HA_GS_JOIN && p->getClientState() == GS_IAM_JOINING) {
    // A refused join returns the provider to idle, and the request counts as its own whatever id
    // the proposal carries.
    for_my_req = 1;
    p->setClientState(GS_IAM_IDLE);
  } else if (n->gs_protocol_type == HA_GS_LEAVE && isMine(p->_provData, prop)) {
    p->setClientState(GS_IAM_IDLE);
  }
  // The cached member list is left alone here; just the state values are refreshed.
  if (prop != nullptr) {
    GSxClientData* d = p->_clData;
    GSClientLockHold hold(p);
    d->_currentStateValue.copy(prop->gs_current_state_value);
    d->_proposedStateValue.copy(prop->gs_proposed_state_value);
  }
  GSNotifyDelivery::deliver(p, n, for_my_req, [&] { p->rejectedCb(n); });
}

void GSController::stub_announcementCb(const ha_gs_announcement_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  GSProvider* p = ctl != nullptr ? GSControllerStubs::provider(ctl, n->gs_provider_token) : nullptr;
  if (p == nullptr) {
    GSdebugf(GSCL_DBG_ERROR, "stub_announcementCb provider_token=%d not found\n", n->gs_provider_token);
    return;
  }
  int for_my_req = 0;
  // The summary code is a bit mask, and either bit ends the membership. State, members and token
  // are reset before delivery, so the callback already sees the provider outside the group. Other
  // announcements change no cached state and go out with for_my_req 0.
  if (n->gs_summary_code & (HA_GS_GROUP_DISSOLVED | HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY)) {
    for_my_req = 1;
    p->setClientState(GS_IAM_IDLE);
    p->eraseMembers();
    p->setToken(-1);
  }
  GSNotifyDelivery::deliver(p, n, for_my_req, [&] { p->announcementCb(n); });
}

void GSController::stub_mergeCb(const ha_gs_merge_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  GSProvider* p = ctl != nullptr ? GSControllerStubs::provider(ctl, n->gs_provider_token) : nullptr;
  if (p == nullptr) return;
  // Runs the callback alone: no cached state changes and no setNotificationReceived step surrounds
  // it.
  p->mergeCb(n);
}

void GSController::stub_delayedErrorCb(const ha_gs_delayed_error_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  // Looks up a client of either type, because the failed request may be a provider's or a
  // subscriber's.
  GSClient* c = ctl != nullptr ? GSControllerStubs::client(ctl, n->gs_request_token) : nullptr;
  if (c == nullptr) {
    GSdebugf(GSCL_DBG_ERROR,
             "GSController::stub_delayedErrCb - unable to find a client(token=%d) for protocol=%s\n",
             n->gs_request_token, gscl_request_type_name(n->gs_protocol_type));
    return;
  }
  // A failed join or subscription leaves the client idle; an error for another protocol keeps its
  // state. Each such error answers a request of this client, hence the 1 passed below.
  if (n->gs_protocol_type == HA_GS_JOIN || n->gs_protocol_type == HA_GS_SUBSCRIPTION)
    c->setClientState(GS_IAM_IDLE);
  GSNotifyDelivery::deliver(c, n, 1, [&] { c->delayedErrorCb(n); });
}

void GSController::stub_subscribeCb(const ha_gs_subscription_notification_t* n) {
  GSController* ctl = gscl_the_controller.load();
  GSSubscriber* s = ctl != nullptr ? GSControllerStubs::subscriber(ctl, n->gs_subscriber_token) : nullptr;
  if (s == nullptr) {
    GSdebugf(GSCL_DBG_ERROR, "Subscriber %d is not found...ERROR\n", n->gs_subscriber_token);
    return;
  }
  // The id text, built only for a line that is written (this stub changes
  // neither the token nor the name that it shows).
  GSString id;
  // Assigns to the outer id, so the returned pointer stays valid while the trace line is
  // formatted.
  auto idText = [&]() -> const char* {
    id = getTraceIdStr(s);
    return id;
  };
  const int t = n->gs_subscription_type;
  // Tested first, so a dissolved group ends a subscription that is still pending as well. The
  // state is then idle and the membership part below is passed over.
  if (t & (HA_GS_SUBSCRIPTION_DISSOLVED | HA_GS_SUBSCRIPTION_GS_HAS_DIED)) {
    GSCL_TRACE(GSCL_DBG_GENERAL, "%s is dissolved.\n", idText());
    s->setClientState(GS_IAM_IDLE);
    s->eraseMembers();
  } else if (s->getClientState() == GS_IAM_SUBSCRIBING) {
    // Set before the test below, so that the membership carried by the first notification is
    // stored too.
    s->setClientState(GS_IAM_SUBSCRIBED);
    GSCL_TRACE(GSCL_DBG_GENERAL, "%s is now subscribed.\n", idText());
  } else if (s->getClientState() == GS_IAM_IDLE) {
    GSCL_TRACE(GSCL_DBG_ERROR, "%s is currently idle but got subscribeCb\n", idText());
  }
  if (s->getClientState() == GS_IAM_SUBSCRIBED) {
    // A full list takes precedence over a delta: with both the membership and the join bit set,
    // only setMembers runs. No hold is taken around these calls.
    if (t & HA_GS_SUBSCRIPTION_MEMBERSHIP)
      s->setMembers(n->gs_full_membership);
    else if (t & HA_GS_SUBSCRIPTION_DELTA_JOIN)
      s->plusMembers(n->gs_changing_membership);
    else if (t & HA_GS_SUBSCRIPTION_DELTA_LEAVE)
      s->minusMembers(n->gs_changing_membership);
    else
      GSdebugf(GSCL_DBG_DETAIL, "WHATELSE=%x\n", t);
  }
  // Independent of the membership bits and of the subscribed state: one notification can bring
  // both members and a state value.
  if (t & HA_GS_SUBSCRIPTION_STATE) s->setCurrentStateValue(n->gs_state_value);
  // Every notification of a subscriber answers its own subscription.
  GSNotifyDelivery::deliver(s, n, 1, [&] { s->subscribeCb(n); });
}

ha_gs_callback_rc_t GSController::stub_responsivenessCb(const ha_gs_responsiveness_notification_t* n) {
  GSController* ctl = theController();
  // Goes to the controller itself without a token lookup. Without a controller the answer is
  // HA_GS_CALLBACK_OK.
  return ctl != nullptr ? ctl->responsivenessCb(n) : HA_GS_CALLBACK_OK;
}

void GSController::stub_queryCb(const ha_gs_query_notification_t* n) {
  if (GSController* ctl = theController()) ctl->queryCb(n);
}

void GSController::stub_domain_controlCb(const ha_gs_domain_control_notification_t* n) {
  // The -1 stands for a null notification in the two trace lines; the callback receives n
  // unchanged.
  int ev = n != nullptr ? static_cast<int>(n->domain_event_type) : -1;
  GSdebugf(GSCL_DBG_GENERAL, "stub_domain_control_cb() domain_event=%d ENTER\n", ev);
  // Only the version-3 controller has the callback; older ones ignore it.
  if (auto* v3 = kelvo_gscl_V3::GSController::theController()) v3->domainControlCb(n);
  GSdebugf(GSCL_DBG_GENERAL, "stub_domain_control_cb() domain_event=%d LEAVE\n", ev);
}

}  // namespace kelvo_gscl_V1
