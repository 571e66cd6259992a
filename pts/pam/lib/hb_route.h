// Routes, daemon-routed multicast and security keys of the topology client:
// routes are read from the daemon's route table under its semaphore
// protocol, or without it while a node's entry still holds the bytes of the
// last locked read (every route change rewrites them); keys are
// unmarshalled from its security segment. Every entry is checked against the
// segment's bounds before it is used.
#pragma once

#include <sys/uio.h>

#include "hb_client.h"
#include "qz_sec.h"

extern "C" {
#pragma GCC visibility push(default)

typedef struct {
  Hb_Boolean securityOn;
  int keyCount;
  Hb_Boolean KESH_compatible;
  Hb_Boolean is_valid_for_signing;
  Hb_Boolean is_valid_for_authenticating;
  sec_key_desc key;
} Hb_Security_Status;

typedef struct {
  sec_key_desc keyCache[10];
  uint32_t keyCacheCount;
} Hb_Key_Cache;

// Body of a daemon routing request; only the used part is sent.
enum { HB_DR_HEADER = 56, HB_DR_BODY_MAX = 10000, HB_DR_MAX_PIECES = 6 };

Hb_Rc hb_read_route(int node, Hb_Source_Route* option, uint16_t* length);
// As hb_read_route; a route that is not an IP route fails with error 49.
Hb_Rc hb_read_ip_route(int node, Hb_Source_Route* option, uint16_t* length);
// Asks the daemon for the node's route.
Hb_Rc hb_get_route(int node, Hb_Source_Route* option, uint16_t* length);
// Asks the daemon to deliver the pieces to the nodes (sorted in place).
Hb_Rc hb_daemon_route_mcast(const struct iovec* pieces, int count, int port, int* nodes,
                            int nodeCount);
Hb_Rc hb_get_security_sequence(Hb_Sequence_Number* seq);
Hb_Rc hb_get_security_infomation(Hb_Security_Status* current, Hb_Security_Status* previous,
                                 Hb_Key_Cache* cache);
Hb_Rc hb_free_security_info_keys(Hb_Security_Status* current, Hb_Security_Status* previous,
                                 Hb_Key_Cache* cache);
int int_compare(const void* a, const void* b);

#pragma GCC visibility pop
}  // extern "C"
