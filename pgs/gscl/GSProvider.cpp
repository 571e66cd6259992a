// GSGroupAttributes, GSProvider and GSSubscriber.
#include "GSProvider.h"

#include <stdio.h>
#include <string.h>

#include "GSClientData.h"
#include "GSCodeNames.h"
#include "GSController.h"
#include "GSDebug.h"
#include "GSDebugState.h"
#include "GSProviderData.h"
#include "GSUtil.h"

namespace kelvo_gscl_V1 {

using namespace kelvo_gscl;

// --- GSGroupAttributes -------------------------------------------------

namespace {
// The memset leaves every field not named below at zero, including both name pointers, which stay
// null until copy() or a name setter fills them. Every constructor starts from this record, so
// _gattr is never partly uninitialised.
ha_gs_group_attributes_t defaultAttributes() {
  ha_gs_group_attributes_t a;
  memset(&a, 0, sizeof a);
  a.gs_sizeof_group_attributes = static_cast<short>(sizeof(ha_gs_group_attributes_t));
  a.gs_num_phases = HA_GS_1_PHASE;
  a.gs_source_reflection_num_phases = HA_GS_1_PHASE;
  a.gs_group_default_vote = HA_GS_VOTE_APPROVE;
  return a;
}
}  // namespace

GSGroupAttributes::GSGroupAttributes() : _gattr(defaultAttributes()) {}

// copy() does not take gs_version or gs_merge_default_vote, so a record built this way keeps zero
// for both, whatever a holds. A null a leaves the plain defaults.
GSGroupAttributes::GSGroupAttributes(const ha_gs_group_attributes_t* a) : _gattr(defaultAttributes()) { copy(a); }

// The two fields that copy() skips are carried over by hand. A memberwise copy would not do,
// because the name pointers in _gattr would still point at the strings owned by o.
GSGroupAttributes::GSGroupAttributes(const GSGroupAttributes& o) : _gattr(defaultAttributes()) {
  _gattr.gs_version = o._gattr.gs_version;
  _gattr.gs_merge_default_vote = o._gattr.gs_merge_default_vote;
  copy(&o._gattr);
}

GSGroupAttributes& GSGroupAttributes::operator=(const GSGroupAttributes& o) {
  if (this != &o) {
    _gattr.gs_version = o._gattr.gs_version;
    _gattr.gs_merge_default_vote = o._gattr.gs_merge_default_vote;
    copy(&o._gattr);
  }
  return *this;
}

void GSGroupAttributes::copy(const ha_gs_group_attributes_t* a) {
  if (a == nullptr) return;
  // Both names are read before either member changes. If a's source name points at the text of
  // _group_name, for example, assigning _group_name first could change or free what the second
  // copy still has to read.
  GSString g(a->gs_group_name), s(a->gs_source_group_name);  // a may point at our own names
  _group_name = g;
  _source_group_name = s;
  _gattr.gs_client_version = a->gs_client_version;
  _gattr.gs_batch_control = a->gs_batch_control;
  _gattr.gs_num_phases = a->gs_num_phases;
  _gattr.gs_source_reflection_num_phases = a->gs_source_reflection_num_phases;
  _gattr.gs_group_default_vote = a->gs_group_default_vote;
  _gattr.gs_merge_control = a->gs_merge_control;
  _gattr.gs_time_limit = a->gs_time_limit;
  _gattr.gs_source_reflection_time_limit = a->gs_source_reflection_time_limit;
  // The size is that of the struct this library is built with, never the value in a, because
  // _gattr is such a struct regardless of how the caller filled its own.
  _gattr.gs_sizeof_group_attributes = static_cast<short>(sizeof(ha_gs_group_attributes_t));
  // The raw pointers must follow the owned strings after each assignment, since a string may move
  // its text when it takes a new value.
  _gattr.gs_group_name = _group_name;
  _gattr.gs_source_group_name = _source_group_name;
}

void GSGroupAttributes::setGroupName(const char* n) {
  _group_name = n;
  _gattr.gs_group_name = _group_name;
}

void GSGroupAttributes::setSourceGroupName(const char* n) {
  _source_group_name = n;
  _gattr.gs_source_group_name = _source_group_name;
}

// --- GSProvider --------------------------------------------------------

namespace {
// Room for 83 characters and the terminator. For instance 12 the suffix "_12" takes three, so a
// group name of up to 80 characters keeps its whole suffix.
constexpr size_t kLocalNameArea = 84;
}

GSProvider::GSProvider(const char* groupName, short instance, const char* localName)
    : GSClient(groupName), _provData(new GSxProviderData) {
  _provData->_inst_number = instance;
  if (localName != nullptr) {
    _provData->_local_name = localName;
  } else {
    // Bounded: a long group name is cut to the area.
    char buf[kLocalNameArea];
    // Group "db" with instance 2 gives "db_2"; a null group name gives "_2".
    snprintf(buf, sizeof buf, "%s_%d", getGroupName() != nullptr ? getGroupName() : "", instance);
    _provData->_local_name = buf;
  }
  // GSxProviderData gives _myId no initial value, so it has to be set here before getId() can read
  // it. The -1 pair stands until setId() stores an id.
  _provData->_myId._gs_provider_info._gs_instance_number = -1;
  _provData->_myId._gs_provider_info._gs_node_number = -1;
  setDefaultAttributes(getGroupName());
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "%s created\n", (const char*)id);
}

// Destruction does not leave the group on the caller's behalf. A provider that is still joined
// only gets an error line, so the caller has to leave and see the state change before deleting it.
GSProvider::~GSProvider() {
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "%s destroyed\n", (const char*)id);
  if (getClientState() == GS_IAM_JOINED)
    GSdebugf(GSCL_DBG_ERROR, "The provider(%s) is being deleted before leaving the group.\n", (const char*)id);
  delete _provData;
  _provData = nullptr;
}

void GSProvider::setDefaultAttributes(const char* groupName) {
  WriteLock();
  _provData->_attributes = GSGroupAttributes();
  // This has to follow the assignment above, which resets the names along with everything else.
  // Both steps share one write lock, so a reader never sees the record without its group name.
  _provData->_attributes.setGroupName(groupName);
  WriteUnlock();
}

// Takes no client lock. The acquire load pairs with the release store in setId(), so the id is
// read whole even while it is being changed.
ha_gs_provider_t GSProvider::getId() const {
  ha_gs_provider_t id;
  id.gs_provider_id = __atomic_load_n(&_provData->_myId.gs_provider_id, __ATOMIC_ACQUIRE);
  return id;
}

// The write lock excludes code that holds the client lock, while the atomic store serves getId()
// and gscl_provider_id(), which read without it.
void GSProvider::setId(const ha_gs_provider_t& id) {
  WriteLock();
  __atomic_store_n(&_provData->_myId.gs_provider_id, id.gs_provider_id, __ATOMIC_RELEASE);
  WriteUnlock();
}

short GSProvider::getInstanceNumber() const { return _provData->_inst_number; }
// Only the number changes. A default local name such as "db_2" was built in the constructor and
// stays as it is, while the next joinGroup() sends the new number.
void GSProvider::setInstanceNumber(short n) { _provData->_inst_number = n; }
const char* GSProvider::getLocalName() const { return _provData->_local_name; }

// Goes through copy(), so gs_version and gs_merge_default_vote in a are not taken. The group name
// is stored, but joinGroup() replaces it with the client's own.
void GSProvider::setGroupAttributes(const ha_gs_group_attributes_t* a) {
  if (a == nullptr) return;
  WriteLock();
  _provData->_attributes.copy(a);
  WriteUnlock();
}

// The lock covers the copying only. The names in the result still point into this provider's
// strings, so use or copy them before the attributes are next set or the provider is destroyed.
void GSProvider::getGroupAttributes(ha_gs_group_attributes_t* a) {
  if (a == nullptr) return;
  ReadLock();
  memcpy(a, _provData->_attributes.getAttributes(), sizeof(ha_gs_group_attributes_t));
  ReadUnlock();
}

// This default casts no vote. A derived class that takes part in voting overrides it and calls
// vote().
void GSProvider::nPhaseCb(const ha_gs_n_phase_notification_t* n) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "nPhaseCb(%s) for %s\n", (const char*)id, gscl_request_type_name(n->gs_protocol_type));
}

void GSProvider::approvedCb(const ha_gs_approved_notification_t* n) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  ha_gs_provider_t by{};
  // Without a proposal, by stays zeroed, so the trace below prints defined numbers.
  if (n->gs_proposal != nullptr) by = n->gs_proposal->gs_proposed_by;
  GSdebugf(GSCL_DBG_GENERAL, "approvedCb(%s) for %s by [%d.%d]\n", (const char*)id,
           gscl_request_type_name(n->gs_protocol_type), by._gs_provider_info._gs_node_number,
           by._gs_provider_info._gs_instance_number);
  // HA_GS_JOIN alone does not say whose join was approved, so this provider's own step from
  // joining to joined is checked as well.
  if (n->gs_protocol_type == HA_GS_JOIN && getOldClientState() == GS_IAM_JOINING &&
      getClientState() == GS_IAM_JOINED)
    GSdebugf(GSCL_DBG_GENERAL, "My Join(%s) is approved\n", (const char*)id);
  if (n->gs_protocol_type == HA_GS_FAILURE_LEAVE) GSdebugf(GSCL_DBG_GENERAL, "%s Failure approved.\n", (const char*)id);
}

void GSProvider::rejectedCb(const ha_gs_rejected_notification_t* n) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "rejectedCb(%s) for %s\n", (const char*)id, gscl_request_type_name(n->gs_protocol_type));
  if (n->gs_protocol_type == HA_GS_JOIN && getOldClientState() == GS_IAM_JOINED && getClientState() == GS_IAM_IDLE)
    GSdebugf(GSCL_DBG_GENERAL, "My join(%s) is rejected.\n", (const char*)id);
  if (n->gs_protocol_type == HA_GS_FAILURE_LEAVE) GSdebugf(GSCL_DBG_GENERAL, "%s Failure rejected.\n", (const char*)id);
}

void GSProvider::announcementCb(const ha_gs_announcement_notification_t* n) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "announcementCb(%s) %s\n", (const char*)id, gscl_summary_code_names(n->gs_summary_code));
}

void GSProvider::mergeCb(const ha_gs_merge_notification_t*) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "mergeCb(%s)\n", (const char*)id);
}

// Builds a join proposal from a snapshot of the attributes and hands it to the controller. The
// return value is only the synchronous result of making the request; the group's decision arrives
// later through approvedCb() or rejectedCb().
ha_gs_rc_t GSProvider::joinGroup() {
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "GSProvider::joinGroup(%s) begins\n", (const char*)id);
  ha_gs_group_attributes_t attrs;
  ReadLock();
  // The record is copied out so that the client lock is not held during the stub call below.
  memcpy(&attrs, _provData->_attributes.getAttributes(), sizeof attrs);
  ReadUnlock();
  GSString group(getGroupName());
  // The client's group name wins over the one in the attributes: a client made for "b" whose
  // attributes name "a" still asks to join "b".
  attrs.gs_group_name = group;
  GSString local(getLocalName());
  ha_gs_proposal_info_t pi;
  memset(&pi, 0, sizeof pi);
  ha_gs_join_request_t& j = pi._gs_protocol_info._gs_join_request;
  // The request points at attrs, group and local, which are all locals here, so these pointers
  // hold only until this method returns.
  j.gs_group_attributes = &attrs;
  j.gs_provider_instance = getInstanceNumber();
  j.gs_provider_local_name = local;
  // The C interface takes plain function pointers, which cannot name a virtual method of one
  // object, so the controller's static stubs are registered instead.
  j.gs_n_phase_protocol_callback = GSController::stub_nPhaseCb;
  j.gs_protocol_approved_callback = GSController::stub_approvedCb;
  j.gs_protocol_rejected_callback = GSController::stub_rejectedCb;
  j.gs_announcement_callback = GSController::stub_announcementCb;
  j.gs_merge_callback = GSController::stub_mergeCb;
  ha_gs_rc_t rc = GSController::stub_join_group(this, &pi);
  GSdebugf(GSCL_DBG_GENERAL, "GSProvider::joinGroup(%s) returns  sync_rc=%s.\n", (const char*)id, gscl_rc_name(rc));
  return rc;
}

ha_gs_rc_t GSProvider::goodbyeGroup() {
  GSString id;
  id = getTraceIdStr(this);
  // An idle provider has no group to leave, so the controller is not called and the caller gets
  // HA_GS_NOT_OK.
  if (getClientState() == GS_IAM_IDLE) {
    GSdebugf(GSCL_DBG_GENERAL, "%s was already out-of-group.\n", (const char*)id);
    return HA_GS_NOT_OK;
  }
  ha_gs_rc_t rc = GSController::stub_goodbye_group(this);
  GSdebugf(GSCL_DBG_GENERAL, "%s issued goodbye and get sync_rc=%s.\n", (const char*)id, gscl_rc_name(rc));
  return rc;
}

// The other changeStateValue() overloads all end in this virtual one, so a derived class that
// overrides it sees those requests too. Leaving, expelling, messages and attribute changes are
// arranged the same way.
ha_gs_rc_t GSProvider::changeStateValue(const ha_gs_proposal_info_t* pi) {
  return GSController::stub_change_state_value(this, pi);
}
ha_gs_rc_t GSProvider::leaveGroup(const ha_gs_proposal_info_t* pi) { return GSController::stub_leave(this, pi); }
ha_gs_rc_t GSProvider::expelMembers(const ha_gs_proposal_info_t* pi) { return GSController::stub_expel(this, pi); }
ha_gs_rc_t GSProvider::send_message(const ha_gs_proposal_info_t* pi) {
  return GSController::stub_send_message(this, pi);
}
ha_gs_rc_t GSProvider::change_attributes(const ha_gs_proposal_info_t* pi) {
  return GSController::stub_change_attributes(this, pi);
}
ha_gs_rc_t GSProvider::vote(ha_gs_vote_value_t v, ha_gs_vote_value_t def, const ha_gs_state_value_t* value,
                            const ha_gs_provider_message_t* msg) {
  // The argument order differs from this method's own: the stub takes the default vote last, after
  // the value and the message.
  return GSController::stub_vote(this, v, value, msg, def);
}

namespace {
// Each overload below fills in just one request, and the zeroing keeps the remaining bytes from
// being stack leftovers.
ha_gs_proposal_info_t emptyInfo() {
  ha_gs_proposal_info_t pi;
  memset(&pi, 0, sizeof pi);
  return pi;
}
}  // namespace

ha_gs_rc_t GSProvider::changeStateValue(const ha_gs_state_change_request_t* r) {
  ha_gs_proposal_info_t pi = emptyInfo();
  // A null r is not refused here; the proposal goes on with an all-zero request.
  if (r != nullptr) pi._gs_protocol_info._gs_state_change_request = *r;
  return changeStateValue(static_cast<const ha_gs_proposal_info_t*>(&pi));
}

ha_gs_rc_t GSProvider::changeStateValue(const ha_gs_state_value_t& v, ha_gs_num_phases_t phases,
                                        unsigned short limit) {
  // The braces follow the struct's field order: phases, time limit, then the value.
  ha_gs_state_change_request_t r{phases, limit, v};
  return changeStateValue(&r);
}

ha_gs_rc_t GSProvider::changeStateValue(const GSStateValue& v, ha_gs_num_phases_t phases, unsigned short limit) {
  const ha_gs_state_value_t* held = v.getValue();
  // Unlike a null request pointer, this returns before anything reaches the controller.
  if (held == nullptr) return HA_GS_BAD_PARAMETER;  // an empty value proposes nothing
  return changeStateValue(*held, phases, limit);
}

ha_gs_rc_t GSProvider::send_message(const ha_gs_message_request_t* r) {
  ha_gs_proposal_info_t pi = emptyInfo();
  if (r != nullptr) pi._gs_protocol_info._gs_message_request = *r;
  return send_message(static_cast<const ha_gs_proposal_info_t*>(&pi));
}

ha_gs_rc_t GSProvider::send_message(const ha_gs_provider_message_t& m, ha_gs_num_phases_t phases,
                                    unsigned short limit) {
  ha_gs_message_request_t r{phases, limit, m};
  return send_message(&r);
}

ha_gs_rc_t GSProvider::leaveGroup(const ha_gs_leave_request_t* r) {
  ha_gs_proposal_info_t pi = emptyInfo();
  if (r != nullptr) pi._gs_protocol_info._gs_leave_request = *r;
  return leaveGroup(static_cast<const ha_gs_proposal_info_t*>(&pi));
}

ha_gs_rc_t GSProvider::leaveGroup(unsigned int code, ha_gs_num_phases_t phases, unsigned short limit) {
  ha_gs_leave_request_t r{phases, limit, code};
  return leaveGroup(&r);
}

ha_gs_rc_t GSProvider::expelMembers(const ha_gs_expel_request_t* r) {
  ha_gs_proposal_info_t pi = emptyInfo();
  if (r != nullptr) pi._gs_protocol_info._gs_expel_request = *r;
  return expelMembers(static_cast<const ha_gs_proposal_info_t*>(&pi));
}

ha_gs_rc_t GSProvider::change_attributes(const ha_gs_attribute_change_request_t* r) {
  ha_gs_proposal_info_t pi = emptyInfo();
  if (r != nullptr) pi._gs_protocol_info._gs_attribute_change_request = *r;
  return change_attributes(static_cast<const ha_gs_proposal_info_t*>(&pi));
}

ha_gs_rc_t GSProvider::change_attributes(const ha_gs_group_attributes_t& a, ha_gs_num_phases_t phases,
                                         unsigned short limit) {
  // The request field is a non-const pointer, hence the cast. The attributes are passed by
  // address, not copied, so a must stay alive until the call returns.
  ha_gs_attribute_change_request_t r{phases, limit, const_cast<ha_gs_group_attributes_t*>(&a), nullptr};
  return change_attributes(&r);
}

// --- GSSubscriber ------------------------------------------------------

struct GSxSubscriberData {
  ha_gs_subscription_ctrl_t _subctrl;
};

GSSubscriber::GSSubscriber(const char* groupName, ha_gs_subscription_ctrl_t how)
    : GSClient(groupName), _subsData(new GSxSubscriberData{how}) {
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "%s created\n", (const char*)id);
}

// Unlike a provider, a subscriber withdraws by itself when destroyed. The call is made whether or
// not subscribeGroup() ever ran, and its result is dropped.
GSSubscriber::~GSSubscriber() {
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "%s destroyed\n", (const char*)id);
  // Not virtual here: the derived part is gone already.
  GSSubscriber::unsubscribeGroup();
  delete _subsData;
  _subsData = nullptr;
}

// Only records the choice. It is read when subscribeGroup() builds its request, so a subscription
// already made is not altered by this call.
void GSSubscriber::setSubscriptionCtrl(ha_gs_subscription_ctrl_t how) { _subsData->_subctrl = how; }

ha_gs_rc_t GSSubscriber::subscribeGroup() {
  // The request below points at this copy, which therefore has to live until the stub returns.
  GSString group(getGroupName());
  ha_gs_proposal_info_t pi = emptyInfo();
  ha_gs_subscribe_request_t& r = pi._gs_protocol_info._gs_subscribe_request;
  r.gs_subscription_control = _subsData->_subctrl;
  r.gs_subscription_group = group;
  r.gs_subscription_callback = GSController::stub_subscribeCb;
  ha_gs_rc_t rc = GSController::stub_subscribe_group(this, &pi);
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "%s: subscribe sync_rc=%s\n", (const char*)(id = getTraceIdStr(this)), gscl_rc_name(rc));
  return rc;
}

// There is no state check as in goodbyeGroup(); the controller's answer is passed back as it
// comes.
ha_gs_rc_t GSSubscriber::unsubscribeGroup() {
  ha_gs_rc_t rc = GSController::stub_unsubscribe_group(this);
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "%s: unsubscribe sync_rc=%s\n", (const char*)(id = getTraceIdStr(this)), gscl_rc_name(rc));
  return rc;
}

// Derived classes override this to act on notifications; the default does nothing with them beyond
// the trace.
void GSSubscriber::subscribeCb(const ha_gs_subscription_notification_t* n) {
  if (!gscl_debugging(GSCL_DBG_GENERAL)) return;  // it only traces
  GSString id;
  id = getTraceIdStr(this);
  GSdebugf(GSCL_DBG_GENERAL, "subscribeCb(%s) %s\n", (const char*)id,
           gscl_subscription_type_names(n->gs_subscription_type));
}

}  // namespace kelvo_gscl_V1
