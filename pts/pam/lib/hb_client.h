// libtopoclient: the flat hb_* interface through which a program reaches the
// local topology daemon. Every call returns Hb_Rc and leaves a detail code in
// one process-wide error number (hb_get_errno). The first call that needs the
// daemon connects (hb_init). No locks: callers serialise their calls.
#pragma once

#include <sys/time.h>

#include "hb_adapter.h"
#include "hb_group.h"
#include "hb_packet.h"
#include "hb_types.h"

struct H_table_str;

extern "C" {
#pragma GCC visibility push(default)

typedef struct {
  Hb_Node_Number local_node_number;
  int Hb_max_nodes;
  int Hb_adapters_per_node;
  int Hb_num_adapters;
  int Hb_num_networks;
  Hb_Adapter* Hb_global_adapter_list;
  Hb_Network Hb_global_network_list[HB_MAX_NETWORKS];
  H_table_str* adap_hash;
} Hb_Configuration_Internal;

// Shared memory published by the daemon (host byte order).
typedef struct {
  uint32_t sequence_number;
  uint32_t number_of_nodes;
  uint32_t number_of_adapters;
} memory_configuration_data;

typedef struct {
  Hb_IP_address6 hops[11];
} Hb_Source_Route;

typedef struct {
  uint32_t sequence_number;
  uint16_t length;
  uint16_t nonip;
  Hb_Source_Route ip_option;
} route_sequence;

typedef struct {
  int32_t length;
  unsigned char value[256];
} Hb_sec_buffer_desc;

typedef struct {
  Hb_Boolean securityOn;
  int keyCount;
  Hb_Boolean KESH_compatible;
  Hb_Boolean is_valid_for_signing;
  Hb_Boolean is_valid_for_authenticating;
  Hb_sec_buffer_desc key;
} Hb_Shared_Security_Status;

typedef struct {
  Hb_sec_buffer_desc keyCache[10];
  uint32_t keyCacheCount;
} Hb_Shared_Key_Cache;

typedef struct {
  uint32_t sequence_number;
  Hb_Shared_Security_Status previous_sec_status;
  Hb_Shared_Security_Status current_sec_status;
  Hb_Shared_Key_Cache cache;
} security_information;

// Identifiers of the four System V objects, made by ftok on the key file.
enum { HB_FTOK_CONFIG = 0x67, HB_FTOK_ROUTES = 0x68, HB_FTOK_SEMS = 0x69, HB_FTOK_SECURITY = 0x70 };

extern Hb_Configuration_Internal global_config_tbl;
extern Hb_Boolean global_node_tbl[HB_MAX_NODES];
extern int global_num_nodes;
extern char HB_SERVER_SOCKET[108];
extern char SERVER_SOCK_FNAME[128];
extern char SERVER_SOCK_FNAME_SEMA[108];
extern const Hb_Adapter HB_INVALID_ADAP;
extern const Hb_IP_address6 HB_INVALID_ADDR;
extern const struct timeval reply_from_server_deftimeout;

// Start-up and shut-down.
Hb_Rc hb_init(void);
Hb_Rc hb_terminate(void);
int hb_get_errno(void);
void set_hb_errno(int e);
Hb_Rc hb_get_socket_descriptor(int* descriptor);
Hb_Rc hb_remove_socket(void);
const Hb_Adapter* hb_get_adap_entry(Hb_Adapter_Number n);
Hb_Rc hb_init_communication(void);
Hb_Rc hb_init_shared_memory(void);
Hb_Rc hb_recv_config_info(void);
// Builds the configuration table from a configuration packet of length
// bytes; a packet whose counts do not fit what was received fails with 10.
Hb_Rc hb_get_adapter_network(const char* packet, int length);
void hb_init_global_node_tbl(void);
void hb_exit(void);

// The attached segments (none until attached), for the route and key readers.
const memory_configuration_data* hb_shared_config(void);
const route_sequence* hb_shared_routes(void);
// The number of route entries attached (the node count seen at start-up).
uint32_t hb_shared_route_count(void);
const security_information* hb_shared_security(void);
int hb_semaphore_id(void);

// Requests and replies.
Hb_Rc hb_send(Hb_Client_Request msg_type, const void* body, int msg_len);
// Waits for and receives the next frame (delete[]); the socket and wait
// errors of a reply wait (12, 2, 16).
Hb_Rc hb_receive_packet(char*& block, int* length, const struct timeval* timeout);
// Receives the next packet (delete[]), which must be of kind msg_type.
Hb_Rc hb_get_reply_from_server(Hb_Client_Reply msg_type, client_packet*& packet,
                               const struct timeval* timeout);
// As above, also giving the packet's length.
Hb_Rc hb_get_reply_from_server_len(Hb_Client_Reply msg_type, client_packet*& packet,
                                   int* length, const struct timeval* timeout);

// Node reports to the daemon.
Hb_Rc hb_node_may_be_down(int node);
Hb_Rc hb_node_is_down(int node);

// Configuration queries.
Hb_Rc hb_get_number_of_configured_nodes(int* n);
Hb_Rc hb_get_number_of_configured_adapters(int* n);
Hb_Rc hb_get_number_of_configured_networks(int* n);
Hb_Rc hb_get_my_node_number(Hb_Node_Number* n);
Hb_Rc hb_get_adapter_number_by_node_number(int node, int offset, Hb_Adapter_Number* out);
Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number a, Hb_Node_Number* out);
Hb_Rc hb_get_number_of_configured_adapters_in_node(int node, int* out);
Hb_Rc hb_get_adapter_number_by_address(Hb_IP_address6 addr, Hb_Adapter_Number* out);
Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number a, Hb_IP_address6* out);
Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number a, char* out);
Hb_Rc hb_get_network_number_by_name(const char* name, Hb_Network_Number* out);
Hb_Rc hb_get_network_name_by_number(int network, char* out);
Hb_Rc hb_get_network_type_by_number(int network, char* out);
Hb_Rc hb_get_first_configured_node_number(Hb_Node_Number* n, Hb_Cursor* c);
Hb_Rc hb_get_next_configured_node_number(Hb_Node_Number* n, Hb_Cursor* c);
Hb_Rc hb_get_first_configured_adapter_number(Hb_Adapter_Number* a, Hb_Cursor* c);
Hb_Rc hb_get_next_configured_adapter_number(Hb_Adapter_Number* a, Hb_Cursor* c);
Hb_Rc hb_get_first_configured_adapter_in_node(int node, Hb_Adapter_Number* a, Hb_Cursor* c);
Hb_Rc hb_get_next_configured_adapter_in_node(int node, Hb_Adapter_Number* a, Hb_Cursor* c);
Hb_Rc hb_get_first_configured_network_number(Hb_Network_Number* n, Hb_Cursor* c);
Hb_Rc hb_get_next_configured_network_number(Hb_Network_Number* n, Hb_Cursor* c);
Hb_Rc hb_get_first_configured_adapter_in_network(int network, Hb_Adapter_Number* a, Hb_Cursor* c);
Hb_Rc hb_get_next_configured_adapter_in_network(int network, Hb_Adapter_Number* a, Hb_Cursor* c);

#pragma GCC visibility pop
}  // extern "C"

static_assert(sizeof(memory_configuration_data) == 12);
static_assert(sizeof(Hb_Source_Route) == 176 && sizeof(route_sequence) == 184);
static_assert(sizeof(Hb_sec_buffer_desc) == 260 && sizeof(Hb_Shared_Security_Status) == 280);
static_assert(sizeof(Hb_Shared_Key_Cache) == 2604 && sizeof(security_information) == 3168);
static_assert(__builtin_offsetof(security_information, current_sec_status) == 284 &&
              __builtin_offsetof(security_information, cache) == 564);
