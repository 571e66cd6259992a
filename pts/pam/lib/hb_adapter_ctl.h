// Adapter control requests of the topology client: enabling, disabling,
// configuring, unconfiguring and swapping a local adapter, a grace period,
// the adapter's monitoring state and the manual start control of the
// interface monitors. Each request is one frame; those that await a reply
// match it by its kind and map the reply's status to an error number.
#pragma once

#include "hb_client.h"

extern "C" {
#pragma GCC visibility push(default)

// Four bytes on the wire; a daemon may send values beyond the list.
enum Hb_Adapter_state : int32_t {
  Hb_Adapter_Unknown = 1,
  Hb_Adapter_Up = 2,
  Hb_Adapter_Down = 3,
  Hb_Adapter_ifconfig_Down = 4,
  Hb_Adapter_Misconfig = 5,
  Hb_Adapter_Bcast_Misconfig = 6,
  Hb_Adapter_Not_Monitored = 7,
  Hb_Adapter_No_NIM = 8,
  Hb_Adapter_netmon_error = 9,
  Hb_Adapter_Cannot_bind_IP_soc = 10,
  Hb_Adapter_Cannot_open_device = 11
};
typedef Hb_Adapter_state Hb_Adapter_state_t;

typedef enum { HB_NIM_MANCTRL_ENABLE = 1, HB_NIM_MANCTRL_DISABLED = 2 } Hb_nim_manctrl;

// Reply status (the reply's value).
enum {
  HB_REQUEST_SUCCESSFUL = 0, HB_NO_SUCH_NETWORK = 1, HB_TRY_AGAIN = 2, HB_ADAPTER_ENABLED = 3,
  HB_ADAPTER_NOT_CONFIG = 4, HB_INVALID_SERVICE_ADDRESS = 5, HB_SAME_ADDRESS = 6, HB_NOT_SUPPORTED = 7,
  HB_GRACE_FAILED = 8, HB_GRACE_TIME_OUT = 9
};

Hb_Rc hb_enable_adapter(Hb_Adapter_Number adapter);
Hb_Rc hb_disable_adapter(Hb_Adapter_Number adapter);
Hb_Rc hb_configure_adapter(Hb_Adapter_Number adapter, Hb_IP_address4 address);
Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number adapter);
Hb_Rc hb_swap_adapters(Hb_Adapter_Number adapter, Hb_IP_address4 address);
Hb_Rc hb_adapter_grace(Hb_Adapter_Number adapter, int seconds);
Hb_Rc hb_get_adapter_state(Hb_Adapter_Number adapter, Hb_Adapter_state_t* state);
// An empty name means every manually controlled adapter.
Hb_Rc hb_nim_manual_start_control(Hb_nim_manctrl control, const char* name);

#pragma GCC visibility pop
}  // extern "C"
