// The private state of the controller (internal to the library): the
// client table and the routing lookup that the notification stubs run
// inline.
#pragma once

#include <atomic>
#include <vector>

#include "GSClientData.h"
#include "GSController.h"
#include "GSProvider.h"
#include "GSRWLockImpl.h"
#include "GSString.h"

namespace kelvo_gscl_V1 {

struct GSClientItem {
  GSClient* pClient;
  const GSxClientData* data;  // the client's, so that routing reads it directly
};

struct GSxControllerData {
  ha_gs_descriptor_t _gsd_fd = -1;
  // The client table, oldest first: the newest item heads the list, so the
  // list's last match is the first match here.
  std::vector<GSClientItem> clients;
  ha_gs_socket_ctrl_t sockOption = HA_GS_SOCKET_NO_SIGNAL;
  GSString deactive_path;
  ha_gs_responsiveness_t responsiveness{};
};

// The process's controller (GSController::theController).
extern std::atomic<GSController*> gscl_the_controller;

// The oldest client of the table that owns token t and is not idle, found
// under a brief read hold of the controller's lock; null when none.
inline GSClient* gscl_route(GSRWLockImpl* lock, const GSxControllerData* cd, ha_gs_token_t t) {
  lock->readLockBrief();
  GSClient* found = nullptr;
  for (const GSClientItem& it : cd->clients) {
    const GSxClientData* d = it.data;
    if (__atomic_load_n(&d->_token, __ATOMIC_ACQUIRE) == t &&
        __atomic_load_n(&d->_state, __ATOMIC_ACQUIRE) != kelvo_gscl::GS_IAM_IDLE) {
      found = it.pClient;
      break;
    }
  }
  lock->releaseBrief();
  return found;
}

struct GSControllerStubs {
  // A proposal request through routine idx of the bound table.
  static ha_gs_rc_t proposal(const char* name, GSProvider* p, const ha_gs_proposal_info_t* pi, int idx,
                             ha_gs_request_t protocol);

  // findClient, findProvider and findSubscriber of ctl.
  static GSClient* client(GSController* ctl, ha_gs_token_t t) {
    return gscl_route(GSLockAccess::impl(*ctl), ctl->_ctrlData, t);
  }
  static GSClient* clientOfType(GSController* ctl, ha_gs_token_t t, kelvo_gscl::GSClientType k) {
    GSClient* c = client(ctl, t);
    return (c != nullptr && gscl_client_type(c, c->_clData) == k) ? c : nullptr;
  }
  static GSProvider* provider(GSController* ctl, ha_gs_token_t t) {
    return static_cast<GSProvider*>(clientOfType(ctl, t, kelvo_gscl::GS_PROVIDER));
  }
  static GSSubscriber* subscriber(GSController* ctl, ha_gs_token_t t) {
    return static_cast<GSSubscriber*>(clientOfType(ctl, t, kelvo_gscl::GS_SUBSCRIBER));
  }
};

}  // namespace kelvo_gscl_V1
