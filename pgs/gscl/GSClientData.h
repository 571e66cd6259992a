// The private state of a group client (internal to the library).
#pragma once

#include <string.h>

#include "GSClient.h"
#include "GSString.h"

namespace kelvo_gscl_V1 {

// The library's code fields are enumerations; "none" is -1, which lies
// outside their range, so it is stored and read as the int it is.
template <typename E>
inline void setNone(E& field) {
  static_assert(sizeof(E) == sizeof(int), "codes are 32-bit");
  int v = -1;
  memcpy(&field, &v, sizeof v);
}
template <typename E>
inline int codeOf(const E& field) {
  static_assert(sizeof(E) == sizeof(int), "codes are 32-bit");
  int v;
  memcpy(&v, &field, sizeof v);
  return v;
}

// One requesting thread's record of its last request and what closed it.
struct waitfor_control_block_t {
  unsigned sequence = 0;
  int protocol_type = -1;  // ha_gs_request_t, -1 when none
  bool in_use = false;     // owner valid; a free block has none
  pthread_t owner{};
  int vote_submitted = 0;
  int isInCallback = 0;
  int loc_triggered = 0;
  int satisfied = 0;
  ha_gs_notification_summary_t summary{};
  void clean();
};

constexpr int kGSWaitBlocks = 4;
constexpr int kGSGroupNameMax = 32;

struct GSxClientData {
  GSString _groupName{kGSGroupNameMax + 1};
  ha_gs_token_t _token = -1;
  GSClientState _state = kelvo_gscl::GS_IAM_IDLE;
  GSClientState _oldstate = kelvo_gscl::GS_IAM_IDLE;
  // The client's type() once routing has asked it (0 until then): a
  // client's type does not change, so routing makes that virtual call once.
  mutable int _type = 0;
  GSMembershipList _members;
  GSStateValue _currentStateValue;
  GSStateValue _proposedStateValue;
  waitfor_control_block_t waiters[kGSWaitBlocks];
  waitfor_control_block_t running_wfc;
  unsigned last_seq_for_my_own = 0;
  bool tid_valid = false;  // tid_for_my_own set
  pthread_t tid_for_my_own{};
  GSBaseMutex _wait_mutex;
  GSBaseCondition _wait_cond;
  GSRWLock _transactionLock;
};

// c->type() of the client whose data d is, asked of the client once.
inline int gscl_client_type(const GSClient* c, const GSxClientData* d) {
  int k = __atomic_load_n(&d->_type, __ATOMIC_RELAXED);
  if (k == 0) {
    k = c->type();
    __atomic_store_n(&d->_type, k, __ATOMIC_RELAXED);
  }
  return k;
}

}  // namespace kelvo_gscl_V1
