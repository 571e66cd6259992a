// The group services controller: one per process. It binds
// "libha_gs_r.so" on first use (once, whatever the number of threads),
// registers with it, keeps the table of the process's clients, issues
// every client request through a stub holding the right locks, and routes
// each notification to the client owning its token.
//
// Routing finds only clients that are not idle. The join and subscribe
// stubs hold the controller's write lock across the library call, so a
// notification for the new token waits until the client can be found; a
// request stub holds the client's transaction lock until the request is
// recorded, so a notification overtaking that recording waits for it.
#pragma once

#include <stddef.h>

#include "GSClient.h"
#include "GSString.h"

namespace kelvo_gscl {

// The 24 routines of the library in table order.
constexpr int kGSAPIRoutineCount = 24;
struct GSAPIRtnCollection {
  void* rtn[kGSAPIRoutineCount];
};
GSCL_EXPORT extern const char* const kGSAPIRoutineNames[kGSAPIRoutineCount];

// Fills out from handle; on a missing routine returns -1 with the loader's
// message in err and leaves out unpublished.
GSCL_EXPORT int gscl_bind_routines(void* handle, GSAPIRtnCollection* out, char* err, size_t errlen);
// The bound table, binding first if needed.
GSCL_EXPORT const GSAPIRtnCollection* gscl_bound_routines();
// Tests: how often the library was opened, and a replacement table.
GSCL_EXPORT unsigned gscl_test_load_count();
GSCL_EXPORT void gscl_test_install_routines(const GSAPIRtnCollection* table);

GSCL_EXPORT extern unsigned gscl_compiled_version;
GSCL_EXPORT extern unsigned gsapi_compiled_version;
GSCL_EXPORT extern unsigned kelvo_vrmf_version;
// The cluster software level packed one byte a field (2.3.0.9 = 0x2030009).
GSCL_EXPORT unsigned get_kelvo_vrmf_version();

}  // namespace kelvo_gscl

namespace kelvo_gscl_V1 {

struct GSxControllerData;
class GSProvider;
class GSSubscriber;

class GSCL_EXPORT GSController : public GSLockableObject {
 public:
  GSController();
  ~GSController() override;
  GSController(const GSController&) = delete;
  GSController& operator=(const GSController&) = delete;

  static GSController* theController();

  static ha_gs_rc_t getLimits(ha_gs_limits* l);
  static ha_gs_rc_t get_node_number(int* n);
  static ha_gs_rc_t get_adapter_info(ha_gs_adapter_info* i);
  static ha_gs_rc_t get_adapter_info_by_addr(const ha_gs_ip_addr* a, ha_gs_adapter_info* i);
  static ha_gs_rc_t get_adapter_info_by_id(int subs_token, const ha_gs_provider_t* p, ha_gs_adapter_info* i);
  static ha_gs_rc_t get_ipaddr_by_id(int subs_token, const ha_gs_provider_t* p, ha_gs_ip_addr* a);
  static ha_gs_rc_t get_qvdr_id(char* id);
  static ha_gs_rc_t get_kelvo_active_version(ha_gs_kelvo_version_t* v);
  static ha_gs_rc_t get_kelvo_installed_version(ha_gs_kelvo_version_t* v);

  virtual ha_gs_rc_t initialize();
  virtual ha_gs_rc_t quit();
  virtual ha_gs_callback_rc_t responsivenessCb(const ha_gs_responsiveness_notification_t* n);
  virtual void queryCb(const ha_gs_query_notification_t* n);
  virtual ha_gs_rc_t dispatch(ha_gs_dispatch_flag_t flag);

  ha_gs_descriptor_t getGSDescriptor() const;
  void setSocketOption(ha_gs_socket_ctrl_t o);
  ha_gs_socket_ctrl_t getSocketOption();
  void setResponsiveness(const ha_gs_responsiveness_t* r);
  void getResponsiveness(ha_gs_responsiveness_t* r);
  void setDeactivatePath(const char* p);
  GSString getDeactivatePath();

 private:
  friend class GSClient;
  friend class GSProvider;
  friend class GSSubscriber;
  friend struct GSControllerStubs;

  int addClient(GSClient* c);
  int removeClient(GSClient* c);
  GSClient* findClient(ha_gs_token_t t);
  GSProvider* findProvider(ha_gs_token_t t);
  GSSubscriber* findSubscriber(ha_gs_token_t t);

 public:
  // Request stubs.
  static ha_gs_rc_t stub_join_group(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_subscribe_group(GSSubscriber* s, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_change_state_value(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_change_attributes(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_leave(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_expel(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_send_message(GSProvider* p, const ha_gs_proposal_info_t* pi);
  static ha_gs_rc_t stub_vote(GSProvider* p, ha_gs_vote_value_t vote, const ha_gs_state_value_t* value,
                              const ha_gs_provider_message_t* msg, ha_gs_vote_value_t default_vote);
  static ha_gs_rc_t stub_goodbye_group(GSProvider* p);
  static ha_gs_rc_t stub_unsubscribe_group(GSSubscriber* s);

  // Notification stubs handed to the library.
  static void stub_nPhaseCb(const ha_gs_n_phase_notification_t* n);
  static void stub_approvedCb(const ha_gs_approved_notification_t* n);
  static void stub_rejectedCb(const ha_gs_rejected_notification_t* n);
  static void stub_announcementCb(const ha_gs_announcement_notification_t* n);
  static void stub_mergeCb(const ha_gs_merge_notification_t* n);
  static void stub_delayedErrorCb(const ha_gs_delayed_error_notification_t* n);
  static void stub_subscribeCb(const ha_gs_subscription_notification_t* n);
  static ha_gs_callback_rc_t stub_responsivenessCb(const ha_gs_responsiveness_notification_t* n);
  static void stub_queryCb(const ha_gs_query_notification_t* n);
  static void stub_domain_controlCb(const ha_gs_domain_control_notification_t* n);

 private:
  GSxControllerData* _ctrlData;
};

// Only wraps the dispatch call.
class GSCL_EXPORT GSDispatcher {
 public:
  virtual ~GSDispatcher();
  virtual ha_gs_rc_t dispatch(ha_gs_dispatch_flag_t flag);
};

}  // namespace kelvo_gscl_V1

namespace kelvo_gscl_V2 {
class GSCL_EXPORT GSController : public kelvo_gscl_V1::GSController {
 public:
  explicit GSController(unsigned int GSCL_VER);
  ~GSController() override;
};
}  // namespace kelvo_gscl_V2

namespace kelvo_gscl_V3 {
class GSCL_EXPORT GSController : public kelvo_gscl_V2::GSController {
 public:
  explicit GSController(unsigned int GSCL_VER);
  ~GSController() override;
  static GSController* theController();
  virtual ha_gs_rc_t changeResponsiveness(const ha_gs_responsiveness_t* r);
  virtual ha_gs_rc_t dissolveDomain(const ha_gs_domain_spec_t* d);
  virtual void domainControlCb(const ha_gs_domain_control_notification_t* n);
};
}  // namespace kelvo_gscl_V3
