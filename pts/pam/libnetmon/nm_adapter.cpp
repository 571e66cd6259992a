// Adapter objects: one per interface, its addresses in the alias table, and
// whether the adapter takes part in tests at all.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "netmon.h"

nmAdapter adapterList = nullptr;
nmStateTimingTag default_timing = {1, 1, 3};
int ping_peers_first = 0;

namespace {

const char* kMe = "nmNewAdapter";

struct PrefixTag {
  const char* name;
  size_t len;
};
const PrefixTag popIF[] = {{"ib", 2}};
bool g_ibSeen = false;  // the first ping-only peer adapter of the process was met

// The IPv4-mapped broadcast address, or zero when the entry has none.
nmIPaddress6 bcastOf(const ifs_info_t* e) {
  nmIPaddress6 z{};
  uint32_t b = e->ifs_broadaddr.sa.sa_family == AF_INET ? e->ifs_broadaddr.sin.sin_addr.s_addr : 0;
  return b == 0 ? z : nmMapIPv4(b);
}

nmIPaddress6 fromSockaddr(const cu_ifs_addr_t& s) {
  if (s.sa.sa_family == AF_INET) return nmMapIPv4(s.sin.sin_addr.s_addr);
  nmIPaddress6 a{};
  if (s.sa.sa_family == AF_INET6) memcpy(&a.v6, &s.sin6.sin6_addr, 16);
  return a;
}

bool isLinkLocal(const nmIPaddress6& a) { return a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80; }
bool isLoop6(const nmIPaddress6& a) {
  nmIPaddress6 one{};
  one.bytes[15] = 1;
  return memcmp(a.bytes, one.bytes, 16) == 0;
}

void classify6(nmAdapter a, int slot) {
  const nmIPaddress6& x = a->aliasAddress[slot];
  if (isLinkLocal(x)) {
    if (a->ipv6_linkl_idx == -1) {
      a->ipv6_linkl_idx = slot;
      diagf(kMe, "Found a Link Local address.\n");
    }
  } else if (a->ipv6_global_idx == -1 && x.bytes[0] != 0xFF && !isLoop6(x)) {
    a->ipv6_global_idx = slot;
    diagf(kMe, "Found a Global Unicast address.\n");
  }
}

// Adds the address of an entry to an existing object; the slot used, or -1
// when the table was full and the address dropped.
int addToExisting(nmAdapter a, const ifs_info_t* e, bool mon, bool base, const nmIPaddress6& addr) {
  bool v4 = e->ifs_addr.sa.sa_family == AF_INET;
  char text[NM_ADDR_TEXTLEN];
  if (v4) {
    if (mon || (base && a->protocolAddress.sin_addr.s_addr == 0)) {
      if (mon)
        diagf(kMe, "Found monitored address for %s; updating protocolAddress.\n", a->interfaceName);
      else
        diagf(kMe, "Processing base IPv4 address for %s, and protocolAddress is still empty.\n", a->interfaceName);
      a->protocolAddress = e->ifs_addr.sin;
      a->broadcastAddress = bcastOf(e);
      diagf(kMe, "Added broadcastAddress: %s\n", nmPrintAddress(a->broadcastAddress, text));
    }
  } else {
    nmIPaddress6 cur{};
    memcpy(&cur.v6, &a->protocolAddress6.sin6_addr, 16);
    if (mon || (base && nmIsZero(&cur))) {
      if (mon)
        diagf(kMe, "Found monitored address for %s; updating protocolAddress6.\n", a->interfaceName);
      else
        diagf(kMe, "Processing base IPv6 address for %s, and protocolAddress6 is still empty.\n", a->interfaceName);
      a->protocolAddress6 = e->ifs_addr.sin6;
    }
  }
  int* baseIdx = v4 ? &a->ipv4_base_idx : &a->ipv6_base_idx;
  int slot = -1;
  if (a->nalias < NM_MAX_ALIASES) {
    slot = a->nalias;
    a->aliasAddress[slot] = addr;
    diagf(kMe, "Added aliasAddress[%d]: %s\n", slot, nmPrintAddress(addr, text));
    if (mon) a->monitored_idx = slot;
    if (base) *baseIdx = slot;
    ++a->nalias;
  } else {
    diagf(kMe, "Exceeded NM_MAX_ALIASES.\n");
    if (mon) {
      slot = *baseIdx == NM_MAX_ALIASES - 1 ? NM_MAX_ALIASES - 2 : NM_MAX_ALIASES - 1;
      a->monitored_idx = slot;
      if (base) *baseIdx = slot;
    } else if (base) {
      slot = a->monitored_idx == NM_MAX_ALIASES - 1 ? NM_MAX_ALIASES - 2 : NM_MAX_ALIASES - 1;
      *baseIdx = slot;
    }
    if (slot >= 0) {
      a->aliasAddress[slot] = addr;
      diagf(kMe, "Warning: found (mon/base) but ran out of alias slots.\n");
      diagf(kMe, "Replaced aliasAddress[%d] with %s\n", slot, nmPrintAddress(addr, text));
    }
  }
  if (!v4 && slot >= 0) classify6(a, slot);
  return slot;
}

nmAdapter createObject(const ifs_info_t* e, bool mon, bool base, const nmIPaddress6& addr, const char* baseName,
                       uint32_t context) {
  auto* a = static_cast<nmAdapterTag*>(calloc(1, sizeof(nmAdapterTag)));
  if (a == nullptr) {
    diagf(kMe, "Malloc nmAdapter (%s) failed.\n", baseName);
    return nullptr;
  }
  diagf(kMe, "Adding nmAdapter struct for (%s).\n", baseName);
  char text[NM_ADDR_TEXTLEN];
  a->nalias = 1;
  a->aliasAddress[0] = addr;
  a->monitored_idx = mon ? 0 : -1;
  if (e->ifs_addr.sa.sa_family == AF_INET) {
    if (!mon && !base) {
      diagf(kMe, "Not base or monitored; initializing protocolAddress.\n");
    } else {
      diagf(kMe, "Updating protocolAddress for %s with %s address.\n", baseName, mon ? "monitored" : "base");
      a->protocolAddress = e->ifs_addr.sin;
      a->broadcastAddress = bcastOf(e);
      diagf(kMe, "Adding broadcastAddress: %s\n", nmPrintAddress(a->broadcastAddress, text));
    }
    diagf(kMe, "Adding first aliasAddress %s\n", nmPrintAddress(addr, text));
    a->ipv4_base_idx = base ? 0 : -1;
    if (e->ifs_dest_addr.sa.sa_family == AF_INET && e->ifs_dest_addr.sin.sin_addr.s_addr != 0) {
      a->destAddress = nmMapIPv4(e->ifs_dest_addr.sin.sin_addr.s_addr);
      diagf(kMe, "Added destAddress: %s\n", nmPrintAddress(a->destAddress, text));
    }
    a->ipv6_base_idx = a->ipv6_linkl_idx = a->ipv6_global_idx = -1;
  } else {
    if (!mon && !base) {
      diagf(kMe, "Not base or monitored; initializing protocolAddress6.\n");
    } else {
      diagf(kMe, "Updating protocolAddress6 for %s with %s address.\n", baseName, mon ? "monitored" : "base");
      a->protocolAddress6 = e->ifs_addr.sin6;
    }
    diagf(kMe, "Adding first aliasAddress %s\n", nmPrintAddress(addr, text));
    a->ipv6_base_idx = base ? 0 : -1;
    a->ipv6_linkl_idx = a->ipv6_global_idx = -1;
    if (isLinkLocal(addr)) {
      a->ipv6_linkl_idx = 0;
      diagf(kMe, "Found a Link Local address.\n");
    } else if (addr.bytes[0] != 0xFF && !isLoop6(addr)) {
      a->ipv6_global_idx = 0;
      diagf(kMe, "Found a Global Unicast address.\n");
    }
    if (e->ifs_dest_addr.sa.sa_family == AF_INET6) {
      memcpy(&a->destAddress.v6, &e->ifs_dest_addr.sin6.sin6_addr, 16);
      if (!nmIsZero(&a->destAddress)) diagf(kMe, "Added destAddress: %s\n", nmPrintAddress(a->destAddress, text));
    }
    a->ipv4_base_idx = -1;
  }
  a->context = context;
  memcpy(a->interfaceName, baseName, strlen(baseName) + 1);  // at most 63 characters
  a->networkID = -1;
  a->rawSocket = a->rawSocket6 = a->nddSocket = -1;
  a->pstate = NMPSTATE_NONE;
  a->istate = NMISTATE_QUIET;
  a->is_virtual = nmIsVirtual(a);
  a->flagMask = 1;
  a->flagBits = 1;
  a->ib_use_queryport = IBQ_FALSE;
  a->ib_port_number = -1;
  nmAdapterCheckFlags(a);
  return a;
}

}  // namespace

int nmNewAdapter(nmAdapter* out, nmAdapter prev, const ifs_info_t* e, uint32_t context) {
  *out = nullptr;
  int fam = e->ifs_addr.sa.sa_family;
  if (fam != AF_INET && fam != AF_INET6) {
    diagf(kMe, "Unknown Address Family %d; returning\n", fam);
    return 1;
  }
  bool mon = prev == nullptr;
  bool base = fam == AF_INET ? e->ifs_addr.sin.sin_addr.s_addr == e->ifs_base_addr.sin.sin_addr.s_addr
                             : memcmp(&e->ifs_addr.sin6.sin6_addr, &e->ifs_base_addr.sin6.sin6_addr, 16) == 0;
  char baseName[CU_IFS_NAMELEN];
  snprintf(baseName, sizeof baseName, "%s", e->ifs_name);
  baseName[strcspn(baseName, ":")] = '\0';
  baseName[63] = '\0';
  nmIPaddress6 addr = fromSockaddr(e->ifs_addr);

  nmAdapter a = nmGetAdapterByName(baseName);
  bool created = a == nullptr;
  int slot;
  if (!created) {
    slot = addToExisting(a, e, mon, base, addr);
    if (a->supported == 1 && a->monitored_idx != -1) {
      diagf(kMe, "Already monitoring this adapter.\n");
      return 1;
    }
  } else {
    a = createObject(e, mon, base, addr, baseName, context);
    if (a == nullptr) return 0;
    slot = 0;
  }

  diagf(kMe, "Checking to see if interface '%s' is supported.\n", a->interfaceName);
  nmIPaddress6 mapArg = slot >= 0 ? a->aliasAddress[slot] : addr;
  int r = netMapFunc != nullptr ? netMapFunc(&mapArg, a->interfaceName) : -1;
  if (r == -1) {
    a->supported = 0;
    diagf(kMe, "Interface '%s' was not selected to be monitored, no status.\n", a->interfaceName);
    snprintf(a->deviceName, sizeof a->deviceName, "<None>");
  } else {
    a->supported = 1;
    diagf(kMe, "Found supported adapter for %s.\n", a->interfaceName);
    snprintf(a->deviceName, sizeof a->deviceName, "%s", nmIntf2dev(a->interfaceName));
    a->timing = nmIntf2timing(a->interfaceName);
    a->stimFunc = nmIntf2stimFunc(a->interfaceName);
    a->type = nmIntf2Type(a->interfaceName);
    a->query.bufptr = &a->data;
    a->query.buflen = static_cast<uint32_t>(nmIntf2Size(a->interfaceName));
    a->query.clearall = 0;

    mapArg = slot >= 0 ? a->aliasAddress[slot] : addr;
    int r2 = netMapFunc(&mapArg, a->interfaceName);
    if (a->networkID == -1 && r2 != -1) a->networkID = r2 & ~0x40000000;
    if (a->monitored_idx == -1 && (r2 & 0x40000000) == 0 && slot >= 0) a->monitored_idx = slot;
    if (!created && (a->rawSocket != -1 || a->rawSocket6 >= 0)) {
      diagf(kMe, "Socket already open: return.\n");
      return 1;
    }
    a->pstate = NMPSTATE_UNKNOWN;
    for (const PrefixTag& p : popIF) {
      if (strncmp(a->interfaceName, p.name, p.len) != 0) continue;
      diagf(kMe, "Interface '%s' being set to ping_only_peers.\n", a->interfaceName);
      a->ping_only_peers = 1;
      if (!g_ibSeen) {
        g_ibSeen = true;
        if (getenv("HA_NIM_NETMON_PING_PEERS_1ST") != nullptr) {
          diagf(kMe, "Alternate order set; nm_ping_ip_list[] will be pinged first before ping_array[].\n");
          ping_peers_first = 1;
        }
      }
      break;
    }
    nmResetStats(a);
    nmAdapterReadStats(a);
  }

  if (created) {
    if (prev == nullptr) {
      a->next = nullptr;
      adapterList = a;
    } else {
      a->next = prev->next;
      prev->next = a;
    }
    *out = a;
  }
  return 1;
}

nmAdapter nmAdapterFind(int (*selectFunc)(nmAdapter, void*), void* arg) {
  for (nmAdapter a = adapterList; a != nullptr; a = a->next)
    if (selectFunc(a, arg) != 0) return a;
  return nullptr;
}

nmAdapter nmGetNextAdapter(nmAdapter a) { return a == nullptr ? adapterList : a->next; }

int nmMatchPaddrFunc(nmAdapter a, void* arg) {
  const auto* x = static_cast<const nmIPaddress6*>(arg);
  for (int i = 0; i < a->nalias && i < NM_MAX_ALIASES; ++i)
    if (memcmp(a->aliasAddress[i].bytes, x->bytes, 16) == 0) return 1;
  return 0;
}

int nmMatchNameFunc(nmAdapter a, void* arg) { return strcmp(a->interfaceName, static_cast<const char*>(arg)) == 0; }

nmAdapter nmGetAdapterByPaddr(nmIPaddress6 addr) { return nmAdapterFind(nmMatchPaddrFunc, &addr); }

nmAdapter nmGetAdapterByName(const char* name) { return nmAdapterFind(nmMatchNameFunc, const_cast<char*>(name)); }

int nmAdapterGetPaddr(nmAdapter a, struct sockaddr_in* out) {
  if (a == nullptr) return -2;
  if (out != nullptr) *out = a->protocolAddress;
  return 0;
}
int nmAdapterGetType(nmAdapter a) { return a == nullptr ? -2 : a->type; }
int nmAdapterGetNetwork(nmAdapter a) { return a == nullptr ? -2 : a->networkID; }
int nmAdapterGetName(nmAdapter a, const char** out) {
  if (a == nullptr) return -2;
  if (out != nullptr) *out = a->interfaceName;
  return 0;
}

int nmIsVirtual(nmAdapter) { return 0; }

int nmIsFakingAdapterDown(nmAdapter a) {
  if (getenv("HA_NIM_NETMON_ADAPTER_DOWN") == nullptr || a == nullptr || a->monitored_idx < 0 ||
      a->monitored_idx >= NM_MAX_ALIASES)
    return 0;
  char name[NM_ADDR_TEXTLEN];
  nmPrintAddress(a->aliasAddress[a->monitored_idx], name);
  FILE* f = fopen(name, "r");
  if (f == nullptr) return 0;
  fclose(f);
  return 1;
}

const char* nmIntf2dev(const char* name) { return name; }
nmStateTimingTag* nmIntf2timing(const char*) { return &default_timing; }
nmStimFunc nmIntf2stimFunc(const char*) { return ipStimFunc; }
int nmIntf2Type(const char*) { return 0; }
int nmIntf2Size(const char*) { return 0; }
int at2atm(int a) { return a; }
