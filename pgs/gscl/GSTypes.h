// The group services records and codes as the client sees them: the
// library's own header (one definition), with the client's codes.
#pragma once

#include "ha_gs.h"

namespace kelvo_gscl {

enum GSClientType { GS_PROVIDER = 1, GS_SUBSCRIBER = 2 };

enum GSClientState {
  GS_IAM_IDLE = 0,
  GS_IAM_JOINING = 1,
  GS_IAM_JOINED = 2,
  GS_IAM_SUBSCRIBING = 3,
  GS_IAM_SUBSCRIBED = 4
};

enum GSWaitForRC {
  GS_WAITFOR_NOT_REQUESTED = 0,
  GS_PROTOCOL_NOT_REQUESTED = 0,
  GS_WAITFOR_PENDING = 1,
  GS_NOTIFICATION_PENDING = 1,
  GS_WAITFOR_RECEIVED = 2,
  GS_NOTIFICATION_RECEIVED = 2,
  GS_WAITFOR_NOT_A_MEMBER = 3,
  GS_WAITFOR_NOT_SUPPORTED = 99,
  GS_WAITFOR_ERROR = -1,
  GS_WAITFOR_EPERM = -2,
  GS_WAITFOR_EINVAL = -3,
  GS_WAITFOR_EDEADLK = -4,
  GS_WAITFOR_EFAULT = -5
};

enum GSWaitForTriggerType {
  GS_TRIGGER_BEFORE_CALLBACK = 1,
  GS_TRIGGER_AFTER_CALLBACK = 2,
  GS_TRIGGER_BEFORE_AFTER_CALLBACK = 3,
  GS_RESPOND_TO_ONLY_REQUESTED = 0x100,
  GS_RESPOND_TO_ANY_CALLBACKS = 0x200
};

}  // namespace kelvo_gscl

// Native layouts: the records hold pointers, so their sizes follow from the
// pointer width; the pointer-free ones keep the designed sizes.
static_assert(sizeof(ha_gs_provider_t) == 4, "provider id is one 32-bit word");
static_assert(sizeof(ha_gs_phase_info_t) == 4, "two 16-bit halves");
static_assert(sizeof(ha_gs_limits) == 12, "three ints");
static_assert(sizeof(ha_gs_state_value_t) == sizeof(void*) + sizeof(void*),
              "length then pointer, padded to pointer alignment");
