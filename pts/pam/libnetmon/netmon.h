// Adapter monitor library: decides whether local network adapters are alive
// from their interface flags and, for quiet adapters, from ICMP and ICMPv6
// echo traffic they are made to send.
//
// One object per local interface (nmAdapter) in adapterList, built by
// nmInit from the cluster utilities' interface list. All state is
// process-wide and unguarded: one thread drives the library.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "qz_cu_net.h"

#ifdef __cplusplus
extern "C" {
#endif

// 16-byte address; IPv4 is always kept IPv4-mapped (::ffff:a.b.c.d).
typedef union nmIPaddress6 {
  struct in6_addr v6;
  struct {
    uint32_t filler[3];
    uint32_t v4addr;  // network byte order
  } v4;
  unsigned char bytes[16];
} nmIPaddress6;

enum { NM_MAX_ALIASES = 256, NM_MAX_PING = 32, NM_HIST = 16 };

// istate
enum { NMISTATE_NEW = -2, NMISTATE_DOWN = 0, NMISTATE_UP = 1, NMISTATE_QUIET = 2 };
// pstate
enum { NMPSTATE_UP = 1, NMPSTATE_DOWN = 0, NMPSTATE_UNKNOWN = -1, NMPSTATE_NONE = -4 };
// nmStatus
enum {
  NMSTATUS_UP = 1,
  NMSTATUS_DOWN = 0,
  NMSTATUS_UNKNOWN = -1,
  NMSTATUS_NOADAPTER = -2,
  NMSTATUS_BADISTATE = -3,
  NMSTATUS_NOSTATUS = -4
};
// nmCond
enum { NMCOND_OK = 0, NMCOND_NOADAPTER = -7, NMCOND_NOSOCKET = -10, NMCOND_NOIFS = -11 };

typedef enum { IBQ_FALSE = 0, IBQ_TRUE = 1, IBQ_ONLY = 2 } nm_ib_query_t;

typedef struct adapterStats {
  uint64_t rx_bytes;
  uint64_t rx_packets;
  uint32_t rx_error;
  uint64_t tx_bytes;
  uint64_t tx_packets;
  uint32_t tx_error;
} adapterStats;

typedef struct histDataEl {
  uint32_t txBytes, rxBytes, txFrames, rxFrames, txErrors, rxErrors, txIntrs, rxIntrs, rxMcast, rxBcast;
} histDataEl;

typedef struct adapterData {
  adapterStats now;
  adapterStats last;
  histDataEl hist[NM_HIST];
} adapterData;

typedef struct queryStats {
  uint32_t buflen;
  void* bufptr;
  uint32_t clearall;
} queryStats;

typedef struct nmStateTimingTag {
  int minActB4Up;
  int maxQuietB4Down;
  int maxQuietB4Stimulate;
} nmStateTimingTag;

typedef struct nmAdapterTag* nmAdapter;
typedef void (*nmStimFunc)(nmAdapter);

typedef struct nmAdapterTag {
  uint32_t context;
  int supported;
  char interfaceName[64];
  char deviceName[512];
  struct sockaddr_in protocolAddress;    // family 0: none
  struct sockaddr_in6 protocolAddress6;  // family 0: none
  nmIPaddress6 aliasAddress[NM_MAX_ALIASES];
  nmIPaddress6 broadcastAddress;
  nmIPaddress6 destAddress;
  int nalias;
  int monitored_idx;
  int ipv4_base_idx;
  int ipv6_base_idx;
  int ipv6_linkl_idx;
  int ipv6_global_idx;
  int networkID;
  int32_t flags;
  int32_t flagMask;
  int32_t flagBits;
  int type;
  int rawSocket;
  int rawSocket6;
  int nddSocket;
  int pstate;
  int istate;
  nmStimFunc stimFunc;
  nmStateTimingTag* timing;
  queryStats query;
  nmAdapter next;
  adapterData data;
  int is_virtual;
  int ping_only;
  int ping_only_peers;
  nm_ib_query_t ib_use_queryport;
  int ib_port_number;
} nmAdapterTag;

typedef void (*nmErrFunc)(int);
typedef int (*nmMapFunc)(nmIPaddress6*, char*);
typedef void (*nmLogFunc)(char*);

// Library state (see the functions that own each).
extern nmAdapter adapterList;
extern FILE* diagFp;
extern nmLogFunc nmLogFunction;
extern pid_t myPID;
extern uint32_t nmContext;
extern int dgramSocket;
extern nmErrFunc ErrorCB;
extern nmMapFunc netMapFunc;
extern volatile int netmon_must_exit;
extern int nm_ib_libs_loaded;
extern ifs_info_array_t* last_iap;
extern nmIPaddress6* nm_ping_ip_list;  // peers known reachable, set by the caller
extern int nm_num_ping_ip;
extern nmIPaddress6 ping_array[NM_MAX_PING];
extern int ping_array_count;
extern int ping_peers_first;
extern uint32_t pollCount;
extern uint32_t histIndex;
extern int delay_multiplier;
extern nmStateTimingTag default_timing;

// Diagnostics (nm_diag.cpp).
void diagf(const char* routine, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
enum { NM_ADDR_TEXTLEN = 46 };
char* nmPrintAddress(nmIPaddress6 addr, char* text);
void nmDiagDumpAdapterList(uint32_t cycle);
void nmPrintStats(nmAdapter a, uint32_t index);
void dump_mem(const void* start, int length);
void nmChangeDiagFp(FILE* fp);
void nmSetLogFunction(nmLogFunc f);

// Address helpers.
int nmIsIPv4(const nmIPaddress6* a);
int nmIsZero(const nmIPaddress6* a);
nmIPaddress6 nmMapIPv4(uint32_t netOrder);

// Adapter objects (nm_adapter.cpp).
int nmNewAdapter(nmAdapter* out, nmAdapter prev, const ifs_info_t* ifs_p, uint32_t context);
nmAdapter nmAdapterFind(int (*selectFunc)(nmAdapter, void*), void* arg);
nmAdapter nmGetNextAdapter(nmAdapter a);
nmAdapter nmGetAdapterByPaddr(nmIPaddress6 addr);
nmAdapter nmGetAdapterByName(const char* name);
int nmMatchPaddrFunc(nmAdapter a, void* arg);
int nmMatchNameFunc(nmAdapter a, void* arg);
// Each returns -2 for a null adapter (nmAdapterGetPaddr and nmAdapterGetName
// through their out-parameters, else 0).
int nmAdapterGetPaddr(nmAdapter a, struct sockaddr_in* out);
int nmAdapterGetType(nmAdapter a);
int nmAdapterGetNetwork(nmAdapter a);
int nmAdapterGetName(nmAdapter a, const char** out);
int nmIsVirtual(nmAdapter a);
int nmIsFakingAdapterDown(nmAdapter a);
const char* nmIntf2dev(const char* name);
nmStateTimingTag* nmIntf2timing(const char* name);
nmStimFunc nmIntf2stimFunc(const char* name);
int nmIntf2Type(const char* name);
int nmIntf2Size(const char* name);
int at2atm(int a);

// States and polling (nm_state.cpp).
int nmPoll(int delay);
void nmMinorPoll(nmAdapter a, uint32_t index);
int nmAdapterGetStatus(nmAdapter a);
int nmAdapterGetStatusNP(nmAdapter a, int noPing);
int nmAdapterUpdatePstate(nmAdapter a, int noPing);
void nmAdapterUpdateIstate(nmAdapter a, uint32_t index);
void nmAdapterCheckFlags(nmAdapter a);
int nmAdapterGetFlags(nmAdapter a);
void nmResetStats(nmAdapter a);
int nmAdapterReadStats(nmAdapter a);
int nmAdapterUpdateHist(nmAdapter a, uint32_t index);
int nmAdapterQuiet(nmAdapter a, uint32_t index, uint32_t count);
const char* nmAdapterIstateStr(nmAdapter a);
const char* nmAdapterPstateStr(nmAdapter a);

// Start-up and interface discovery (nm_init.cpp).
int nmInit(nmIPaddress6 monAddr, nmErrFunc errCB, nmMapFunc mapCB, FILE* fp);
int nmReconfigure(nmIPaddress6 monAddr);
void nmClose(void);
int nmGetInterfaces(ifs_info_array_t** out);
int nmLoadIBlib(void);
int nmGetIBport(nmAdapter a);
void nmIBportQuery(nmAdapter a);

// Ping configuration file (nm_pingcfg.cpp).
void read_ping_configuration(nmAdapter a);
int looks_like_ifname(const char* name);
int string2nmIP(const char* name, nmIPaddress6* out);

// Stimulation by echo requests (nm_stim.cpp).
void ipStimFunc(nmAdapter a);
void nmRecvIPreply(nmAdapter a);
void nmOpenRawSocket(nmAdapter a);
void nmOpenRawSocket6(nmAdapter a);
void nmCloseRawSocket(nmAdapter a);
void nmCloseRawSocket6(nmAdapter a);
void nmCloseRawSockets(void);
uint16_t nmInCsum(const void* bytes, int length);
void nmFlushArpCacheEntry(const struct sockaddr_in* dest, int incompleteOnly);
int is_entry_in_table(const struct sockaddr_in* dest);
void add_entry_to_table(const struct sockaddr_in* dest);
void delete_entry_from_table(const struct sockaddr_in* dest);
// Builds the echo requests into buf (1024 bytes); returns the length.
int nmBuildEcho(unsigned char* buf, const char* ifname);
int nmBuildEcho6(unsigned char* buf, const char* ifname);

// Ping-only test (nm_pingonly.cpp).
void nmPingOnly(nmAdapter a);
int nmSendPingOnly(nmAdapter a, nmIPaddress6 target);
int nmSendPingOnly6(nmAdapter a, nmIPaddress6 target);
int nmRecvPingOnly(nmIPaddress6 own, int sock, int low, int high);
nmIPaddress6* nmGetPingEntry(nmIPaddress6* out, int number);

#ifdef __cplusplus
}
#endif
