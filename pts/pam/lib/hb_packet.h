// Frames on the daemon socket: the request packet the client sends (76-byte
// header and a body of at most 16460 bytes), the packet the daemon sends back
// (108-byte header and a payload), and the request and reply kinds. Shared by
// the client and by the daemon stand-in that serves it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hb_types.h"

extern "C" {

typedef enum {
  HB_GET_CONFIG_INFO = 201,
  HB_GET_ADAPTER_GROUP = 202,
  HB_NODE_MAY_BE_DOWN = 203,
  HB_NODE_IS_DOWN = 204,
  HB_ADAPTER_MAY_BE_DOWN = 205,
  HB_ADAPTER_IS_DOWN = 206,
  HB_ENABLE_ADAPTER = 207,
  HB_DISABLE_ADAPTER = 208,
  HB_SUBSCRIBE = 209,
  HB_UNSUBSCRIBE = 210,
  HB_GET_ROUTE = 211,
  HB_IFCONFIG_DOWN = 212,
  HB_IFCONFIG_UP = 213,
  HB_CONFIGURE_ADAPTER = 214,
  HB_UNCONFIGURE_ADAPTER = 215,
  HB_ADAPTER_GRACE_REQ = 216,
  HB_SIMULATE_DEATH = 217,
  HB_SWAP_ADAPTERS = 218,
  HB_DISCARD_STALE_MESSAGES = 219,
  HB_DONT_DISCARD_STALE_MESSAGES = 220,
  HB_DAEMON_ROUTING_REQUEST = 221,
  HB_CLIENT_HEARTBEAT = 222,
  HB_GET_ADAPTER_STATE = 223,
  HB_SEND_CONFIG_INFO = 224,
  HB_ENABLE_MANUAL_CONTROL_NIMS = 225,
  HB_DISABLE_MANUAL_CONTROL_NIMS = 226,
  MONITOR_LAST_MESSAGE = 226
} Hb_Client_Request;

typedef enum {
  HB_CONFIGURATION_INFO = 0,
  HB_ADAPTER_GROUP = 1,
  HB_ADAPTER_DEATH = 2,
  HB_ADAPTER_JOIN = 3,
  HB_ADAPTER_NEW_GROUP = 4,
  HB_NODE_DEATH = 5,
  HB_NODE_JOIN = 6,
  HB_NODE_NEW_GROUP = 7,
  HB_ROUTE = 8,
  HB_CONFIGURATION_UPDATE = 9,
  HB_CONFIG_ADAPTER = 10,
  HB_ADAPTER_GRACE = 11,
  HB_QVDR_ID = 12,
  HB_DIFF_INSTANCE_NUM = 13,
  HB_ADAPTER_STATE = 14,
  HB_NODE_HEARTBEAT = 15
} Hb_Client_Reply;

typedef struct { int16_t major, minor; } type_version;
typedef struct { uint32_t a, b; } GSid_t;
typedef struct { uint32_t a, b; } GSgid_t;

typedef struct {
  int32_t tv_sec, tv_usec;
} Hb_timeval32;

enum { HB_REQUEST_HEADER = 76, HB_REQUEST_BODY_MAX = 16460, HB_REPLY_HEADER = 108 };

typedef struct packet_str {
  Hb_timeval32 Treceive;
  int32_t kind;
  int32_t len;
  type_version vers;
  GSid_t from_id;
  GSgid_t from_group;
  GSid_t to_id;
  GSgid_t to_group;
  uint32_t requestor;
  uint32_t reserved;
  int32_t status;
  union {
    struct { int32_t pid, sfd, extra3; } client;
    struct { uint32_t machinesId; int32_t fromOffset; uint32_t machinesInst; } server;
  } origin;
  char message[HB_REQUEST_BODY_MAX];
} packet_t;

typedef struct {
  int32_t kind;
  GSid_t leader_id;
  GSgid_t group_id;
  int32_t group_status;
  Hb_Name subscription_name;
  int32_t value;
  char qvdr_id[43];
  char pad;
  Hb_Seq_Num notification_sequence_no;
  char message[1];
} client_packet;

}  // extern "C"

static_assert(offsetof(packet_t, message) == HB_REQUEST_HEADER);
static_assert(sizeof(packet_t) == 16536);
static_assert(offsetof(client_packet, value) == 56 && offsetof(client_packet, message) == HB_REPLY_HEADER);

// Payload of a configuration packet: counts, then adapters and networks.
enum { HB_CONFIG_COUNTS = 20 };
