// Group clients: what a provider or subscriber knows of its group, and the
// wait blocks that let a requesting thread block until the notification
// closing its request has been handled.
//
// The controller's stubs update the state; a client in GS_IAM_IDLE is
// invisible to notification routing. Lock order: controller lock, then
// the transaction lock, then the object lock or the wait mutex.
#pragma once

#include "GSLock.h"
#include "GSTypes.h"

namespace kelvo_gscl_V1 {

using kelvo_gscl::GSClientState;
using kelvo_gscl::GSClientType;
using kelvo_gscl::GSWaitForRC;
using kelvo_gscl::GSWaitForTriggerType;

// An owning copy of a membership list.
class GSCL_EXPORT GSMembershipList {
 public:
  GSMembershipList() = default;
  GSMembershipList(const ha_gs_membership_t* m) { copy(m); }
  GSMembershipList(const GSMembershipList& o) { copy(o); }
  GSMembershipList& operator=(const GSMembershipList& o);
  GSMembershipList& operator=(const ha_gs_membership_t* m);
  virtual ~GSMembershipList();

  int count() const;
  const ha_gs_provider_t& at(int i) const { return mbrship->gs_providers[i]; }
  const ha_gs_provider_t& operator[](int i) const { return at(i); }
  int find(const ha_gs_provider_t& p) const;
  int exists(const ha_gs_provider_t& p) const { return find(p) >= 0; }
  void eraseall();
  int append(const ha_gs_provider_t& p);
  int remove(int i);
  int plus(const ha_gs_provider_t& p);
  int minus(const ha_gs_provider_t& p);
  int plus(const ha_gs_membership_t* m);
  int minus(const ha_gs_membership_t* m);
  void copy(const ha_gs_membership_t* m);
  void copy(const GSMembershipList& o) { copy(o.mbrship); }
  int capacity() const { return n_alloc; }
  const ha_gs_membership_t* membership() const { return mbrship; }

 private:
  void _prepare(int n, bool keep);

  int n_alloc = 0;
  ha_gs_membership_t* mbrship = nullptr;
};

// An owning copy of a state value.
class GSCL_EXPORT GSStateValue {
 public:
  GSStateValue() = default;
  GSStateValue(const ha_gs_state_value_t* v) { copy(v); }
  GSStateValue(const GSStateValue& o) { copy(o.getValue()); }
  GSStateValue& operator=(const GSStateValue& o);
  GSStateValue& operator=(const ha_gs_state_value_t* v);
  ~GSStateValue();
  // The held value, or null when its length is 0.
  const ha_gs_state_value_t* getValue() const;
  ha_gs_state_value_t* getValue();
  void copy(const ha_gs_state_value_t* v);

 private:
  ha_gs_state_value_t state_value{0, nullptr};
  int state_size = 0;
  char* state_area = nullptr;
};

struct GSxClientData;
class GSController;

class GSCL_EXPORT GSClient : public GSLockableObject {
 public:
  explicit GSClient(const char* groupName);
  ~GSClient() override;
  GSClient(const GSClient&) = delete;
  GSClient& operator=(const GSClient&) = delete;

  virtual GSClientType type() const = 0;
  virtual void delayedErrorCb(const ha_gs_delayed_error_notification_t* n);

  const char* getGroupName() const;
  void setGroupName(const char* name);
  GSClientState getClientState() const;
  GSClientState getOldClientState() const;
  int getToken() const;
  int getMembers(GSMembershipList& out);
  int getMemberCount();
  int getMemberAt(int i, ha_gs_provider_t* out);
  int getCurrentStateValue(GSStateValue& out);
  int getProposedStateValue(GSStateValue& out);
  // Blocks until the notification closing this thread's last request on
  // the client has been handled (after its callback), or abstime passes.
  GSWaitForRC waitForNotification(GSWaitForTriggerType where, const timespec* abstime,
                                  ha_gs_notification_type_t* type,
                                  ha_gs_notification_summary_t* summary);

 private:
  friend class GSController;
  friend class GSProvider;
  friend class GSSubscriber;
  friend struct GSControllerStubs;
  friend struct GSNotifyDelivery;
  friend struct GSClientTestPeer;

  void setClientState(GSClientState s);
  void setToken(ha_gs_token_t t);
  void eraseMembers();
  void setMembers(const ha_gs_membership_t* m);
  void setMembers(const GSMembershipList& m);
  void plusMembers(const ha_gs_membership_t* m);
  void minusMembers(const ha_gs_membership_t* m);
  void setCurrentStateValue(const ha_gs_state_value_t* v);
  void setProposedStateValue(const ha_gs_state_value_t* v);
  void beginTransaction();
  void endTransaction();
  void startProtocolRequested(int protocol);
  void setVoteIsSubmitted();
  void setNotificationReceived(GSWaitForTriggerType trigger, const void* notification, int for_my_req);

  GSxClientData* _clData;
};

}  // namespace kelvo_gscl_V1
