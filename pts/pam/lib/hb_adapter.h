// Adapter control requests: instructions to the local topology daemon about
// this node's adapters, reports of suspected deaths, and daemon controls.
#pragma once

#include "hb_types.h"

extern "C" {
#pragma GCC visibility push(default)

// A fixed 32-bit type: the daemon's word may hold any value.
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

// Status in the value of the adapter-control replies.
typedef enum {
  HB_REQUEST_SUCCESSFUL = 0,
  HB_NO_SUCH_NETWORK = 1,
  HB_TRY_AGAIN = 2,
  HB_ADAPTER_ENABLED = 3,
  HB_ADAPTER_NOT_CONFIG = 4,
  HB_INVALID_SERVICE_ADDRESS = 5,
  HB_SAME_ADDRESS = 6,
  HB_NOT_SUPPORTED = 7,
  HB_GRACE_FAILED = 8,
  HB_GRACE_TIME_OUT = 9
} Hb_Request_Status;

// Requests about an adapter of this node (else 4; not configured: 7).
Hb_Rc hb_enable_adapter(Hb_Adapter_Number a);
Hb_Rc hb_disable_adapter(Hb_Adapter_Number a);
Hb_Rc hb_ifconfig_down(Hb_Adapter_Number a);
Hb_Rc hb_ifconfig_up(Hb_Adapter_Number a);
Hb_Rc hb_configure_adapter(Hb_Adapter_Number a, Hb_IP_address4 address);
Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number a);
// Moves the address from the local adapter that holds it to a.
Hb_Rc hb_swap_adapters(Hb_Adapter_Number a, Hb_IP_address4 address);
Hb_Rc hb_adapter_grace(Hb_Adapter_Number a, int seconds);
Hb_Rc hb_get_adapter_state(Hb_Adapter_Number a, Hb_Adapter_state_t* state);

// Reports and controls.
Hb_Rc hb_adapter_may_be_down(Hb_Adapter_Number a);
Hb_Rc hb_adapter_is_down(Hb_Adapter_Number a);
Hb_Rc hb_simulate_death(int seconds);
Hb_Rc hb_discard_stale_messages(Hb_Boolean flag);
Hb_Rc hb_client_heartbeat(Hb_Seq_Num sequence);
Hb_Rc hb_nim_manual_start_control(Hb_nim_manctrl control, const char* interface_name);

#pragma GCC visibility pop
}  // extern "C"
