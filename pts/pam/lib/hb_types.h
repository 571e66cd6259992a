// Basic types of the topology services client, shared by every part of the
// library and by the daemon that serves it. Byte layouts that travel on the
// daemon socket or sit in its shared memory are fixed sizes, checked below.
#pragma once

#include <stdint.h>

extern "C" {

typedef enum { Hb_Success = 2, Hb_Failure = 3 } Hb_Rc;
// 32 bits; every value of the word is representable (only 1 is true).
typedef enum : int32_t { Hb_False = 0, Hb_True = 1 } Hb_Boolean;
typedef enum { Hb_Group_Stable = 0, Hb_Group_Unstable = 1 } Hb_Group_Status;

typedef int16_t Hb_Node_Number;
typedef int16_t Hb_Network_Number;
typedef uint32_t Hb_Adapter_Number;
typedef uint32_t Hb_Incarnation;
typedef uint32_t Hb_Seq_Num;
typedef uint32_t Hb_Sequence_Number;
typedef uint32_t Hb_Config_Instance;
typedef int32_t Hb_Cursor;
typedef int32_t Hb_Events;
typedef uint32_t Hb_IP_address4;

typedef struct {
  union {
    uint8_t bytes[16];
    struct {
      uint32_t filler[3];
      uint32_t v4_in_v6_ipv4;
    } v4;
  } u;
} Hb_IP_address6;

typedef char Hb_Name[32];
typedef char Hb_Adapter_Type[48];
typedef char Hb_Network_Name[48];
typedef char Hb_Network_Type[16];
typedef char Hb_IP_Name[257];

typedef struct {
  Hb_IP_address6 Hb_ip_address;
  Hb_Network_Number Hb_network;
  Hb_Adapter_Type Hb_adapter_type;
  Hb_Adapter_Number Hb_adapter_num;
} Hb_Adapter;

typedef struct {
  Hb_Network_Name Hb_network_name;
  Hb_Network_Type Hb_network_type;
} Hb_Network;

}  // extern "C"

static_assert(sizeof(Hb_IP_address6) == 16);
static_assert(sizeof(Hb_Adapter) == 72 && __builtin_offsetof(Hb_Adapter, Hb_adapter_num) == 68);
static_assert(sizeof(Hb_Network) == 64 && __builtin_offsetof(Hb_Network, Hb_network_type) == 48);

// Limits of a configuration.
constexpr int HB_MAX_NODES = 129;
constexpr int HB_MAX_ADAPTERS_PER_NODE = 48;
constexpr int HB_MAX_NETWORKS = 48;
