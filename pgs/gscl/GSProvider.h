// Providers (members of a group, taking part in its protocols) and
// subscribers (observers of its membership and state value). Requests go
// through the controller's stubs; callbacks run on dispatch threads with no
// client lock held, so a callback may vote or issue requests.
#pragma once

#include "GSClient.h"
#include "GSString.h"

namespace kelvo_gscl_V1 {

// Group attributes with owned copies of the two names they point to.
class GSCL_EXPORT GSGroupAttributes {
 public:
  GSGroupAttributes();
  explicit GSGroupAttributes(const ha_gs_group_attributes_t* a);
  GSGroupAttributes(const GSGroupAttributes& o);
  GSGroupAttributes& operator=(const GSGroupAttributes& o);
  const ha_gs_group_attributes_t* getAttributes() const { return &_gattr; }
  ha_gs_group_attributes_t* getAttributes() { return &_gattr; }
  void setAttributes(const ha_gs_group_attributes_t* a) { copy(a); }
  // Takes the protocol fields and names; gs_version and gs_merge_default_vote stay.
  void copy(const ha_gs_group_attributes_t* a);
  void setGroupName(const char* n);
  void setSourceGroupName(const char* n);

 private:
  ha_gs_group_attributes_t _gattr;
  GSString _group_name;
  GSString _source_group_name;
};

struct GSxProviderData;

class GSCL_EXPORT GSProvider : public GSClient {
 public:
  GSProvider(const char* groupName, short instance, const char* localName);
  ~GSProvider() override;

  GSClientType type() const override { return kelvo_gscl::GS_PROVIDER; }

  virtual void nPhaseCb(const ha_gs_n_phase_notification_t* n);
  virtual void approvedCb(const ha_gs_approved_notification_t* n);
  virtual void rejectedCb(const ha_gs_rejected_notification_t* n);
  virtual void announcementCb(const ha_gs_announcement_notification_t* n);
  virtual void mergeCb(const ha_gs_merge_notification_t* n);
  virtual ha_gs_rc_t joinGroup();
  virtual ha_gs_rc_t goodbyeGroup();
  virtual ha_gs_rc_t changeStateValue(const ha_gs_proposal_info_t* pi);
  virtual ha_gs_rc_t leaveGroup(const ha_gs_proposal_info_t* pi);
  virtual ha_gs_rc_t expelMembers(const ha_gs_proposal_info_t* pi);
  virtual ha_gs_rc_t send_message(const ha_gs_proposal_info_t* pi);
  virtual ha_gs_rc_t vote(ha_gs_vote_value_t vote, ha_gs_vote_value_t default_vote,
                          const ha_gs_state_value_t* value, const ha_gs_provider_message_t* msg);
  virtual ha_gs_rc_t change_attributes(const ha_gs_proposal_info_t* pi);

  ha_gs_rc_t changeStateValue(const ha_gs_state_change_request_t* r);
  ha_gs_rc_t changeStateValue(const ha_gs_state_value_t& v, ha_gs_num_phases_t phases, unsigned short limit);
  ha_gs_rc_t changeStateValue(const GSStateValue& v, ha_gs_num_phases_t phases, unsigned short limit);
  ha_gs_rc_t send_message(const ha_gs_message_request_t* r);
  ha_gs_rc_t send_message(const ha_gs_provider_message_t& m, ha_gs_num_phases_t phases, unsigned short limit);
  ha_gs_rc_t leaveGroup(const ha_gs_leave_request_t* r);
  ha_gs_rc_t leaveGroup(unsigned int code, ha_gs_num_phases_t phases, unsigned short limit);
  ha_gs_rc_t expelMembers(const ha_gs_expel_request_t* r);
  ha_gs_rc_t change_attributes(const ha_gs_attribute_change_request_t* r);
  ha_gs_rc_t change_attributes(const ha_gs_group_attributes_t& a, ha_gs_num_phases_t phases,
                               unsigned short limit);

  ha_gs_provider_t getId() const;
  short getInstanceNumber() const;
  void setInstanceNumber(short n);
  const char* getLocalName() const;
  void setGroupAttributes(const ha_gs_group_attributes_t* a);
  // Copies the whole record out (sizeof, names pointing at our copies).
  void getGroupAttributes(ha_gs_group_attributes_t* a);

 private:
  friend class GSController;
  void setId(const ha_gs_provider_t& id);
  void setDefaultAttributes(const char* groupName);

  GSxProviderData* _provData;
};

struct GSxSubscriberData;

class GSCL_EXPORT GSSubscriber : public GSClient {
 public:
  GSSubscriber(const char* groupName, ha_gs_subscription_ctrl_t how);
  ~GSSubscriber() override;

  GSClientType type() const override { return kelvo_gscl::GS_SUBSCRIBER; }
  virtual ha_gs_rc_t subscribeGroup();
  virtual ha_gs_rc_t unsubscribeGroup();
  virtual void subscribeCb(const ha_gs_subscription_notification_t* n);
  void setSubscriptionCtrl(ha_gs_subscription_ctrl_t how);

 private:
  GSxSubscriberData* _subsData;
};

}  // namespace kelvo_gscl_V1
