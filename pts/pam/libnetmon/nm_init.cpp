// Start-up of the monitor from the local interface list, reconfiguration
// after the list changed, and release.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netmon.h"

pid_t myPID = 0;
uint32_t nmContext = 0;
int dgramSocket = -1;
nmErrFunc ErrorCB = nullptr;
nmMapFunc netMapFunc = nullptr;
volatile int netmon_must_exit = 0;
int nm_ib_libs_loaded = 0;
ifs_info_array_t* last_iap = nullptr;

namespace {

bool isMonitoredEntry(const ifs_info_t* e, const nmIPaddress6& mon) {
  if (nmIsIPv4(&mon)) return e->ifs_addr.sa.sa_family == AF_INET && e->ifs_addr.sin.sin_addr.s_addr == mon.v4.v4addr;
  return e->ifs_addr.sa.sa_family == AF_INET6 && memcmp(&e->ifs_addr.sin6.sin6_addr, &mon.v6, 16) == 0;
}

void freeAdapters(bool logCloses) {
  nmAdapter a = adapterList;
  while (a != nullptr) {
    nmAdapter next = a->next;
    if (a->nddSocket != -1) {
      int rc = close(a->nddSocket);
      if (logCloses) {
        diagf("nmClose", "Closing NDD file descriptor %d. Return code: %d.\n", a->nddSocket, rc);
        if (rc != 0) diagf("nmClose", "Errno: %d\n", errno);
      }
    }
    if (logCloses) {
      if (a->rawSocket != -1) {
        int rc = close(a->rawSocket);
        diagf("nmClose", "Closing raw socket file descriptor %d. Return code: %d.\n", a->rawSocket, rc);
        if (rc != 0) diagf("nmClose", "Errno: %d\n", errno);
      }
      if (a->rawSocket6 > 0) {
        int rc = close(a->rawSocket6);
        diagf("nmClose", "Closing raw INET6 socket file descriptor %d. Return code: %d.\n", a->rawSocket6, rc);
        if (rc != 0) diagf("nmClose", "Errno: %d\n", errno);
      }
    } else {
      nmCloseRawSocket(a);
      nmCloseRawSocket6(a);
    }
    free(a);
    a = next;
  }
  adapterList = nullptr;
}

}  // namespace

int nmGetInterfaces(ifs_info_array_t** out) {
  const char* me = "nmGetInterfaces";
  ifs_info_array_t* list = nullptr;
  int rc = cu_ifs_getaddrs_2(&list, 3);
  if (rc != 0 && rc != CU_IFS_PARTIAL) {
    diagf(me, "cu_ifs_getaddrs() failed with errno %d\n", errno);
    cu_ifs_free_2(list);
    *out = nullptr;
    return -1;
  }
  if (rc == CU_IFS_PARTIAL) {
    if (list == nullptr) {
      diagf(me, "cu_ifs_getaddrs() returned \"bad ifname\" error with no data; returning as failure.\n");
      *out = nullptr;
      return -1;
    }
    diagf(me, "cu_ifs_getaddrs() returned \"bad ifname\" error with some data; treating remaining data as good.\n");
  }
  int changed = 0;
  if (last_iap != nullptr) {
    changed = cu_ifs_compare_2(last_iap, list, 1);
    if (changed < 0) {
      diagf(me, "cu_ifs_compare() returned %d\n", changed);
      changed = 1;
    }
    cu_ifs_free_2(last_iap);
  }
  last_iap = list;
  *out = list;
  return changed;
}

int nmInit(nmIPaddress6 monAddr, nmErrFunc errCB, nmMapFunc mapCB, FILE* fp) {
  const char* me = "nmInit";
  diagf(me, "Entered.\n");
  if (myPID == 0) {
    diagFp = fp;
    ErrorCB = errCB;
    netMapFunc = mapCB;
    myPID = getpid();
    nmContext = (static_cast<uint32_t>(myPID) & 0xFFFF) << 8;
    dgramSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (dgramSocket < 0) {
      diagf(me, "Could not open dgram socket. errno =%d.\n", errno);
      myPID = 0;
      return NMCOND_NOSOCKET;
    }
  }
  ifs_info_array_t* list = nullptr;
  if (nmGetInterfaces(&list) < 0) {
    diagf(me, "Call to nmGetInterfaces() failed. errno = %d.\n", errno);
    return NMCOND_NOIFS;
  }
  int monIdx = -1;
  for (int32_t i = 0; i < list->ifs_i_nelems; ++i)
    if (list->ifs_i_entries[i] != nullptr && isMonitoredEntry(list->ifs_i_entries[i], monAddr)) {
      monIdx = i;
      break;
    }
  nmAdapter last = nullptr;
  if (monIdx >= 0) {
    const ifs_info_t* e = list->ifs_i_entries[monIdx];
    nmAdapter a = nullptr;
    if (nmNewAdapter(&a, nullptr, e, nmContext) == 0 || a == nullptr) {
      diagf(me, "Could not create nmAdapter object for Primary Adapter %s.\n", e->ifs_name);
      return NMCOND_NOADAPTER;
    }
    if (a->monitored_idx == -1) {
      diagf(me, "ERROR: nmAdapter for monitored address came back with the monitered flag off; setting to TRUE.\n");
      a->monitored_idx = 0;
    }
    if (a->supported == 0)
      diagf(me, "ERROR: nmAdapter for monitored address came back with the supported flag off; cannot change this.\n");
    last = a;
  } else {
    diagf(me, "Error: mon_addr_idx == %d indicates monitored address could not be found in local addresses.\n", -1);
  }
  for (int32_t i = 0; i < list->ifs_i_nelems; ++i) {
    const ifs_info_t* e = list->ifs_i_entries[i];
    if (i == monIdx || e == nullptr) continue;
    int fam = e->ifs_addr.sa.sa_family;
    if (fam != AF_INET && fam != AF_INET6) continue;
    diagf(me, "Found interface named %s.\n", e->ifs_name);
    nmAdapter a = nullptr;
    // Without a predecessor the entry would count as the monitored one.
    if (last == nullptr) {
      if (nmNewAdapter(&a, nullptr, e, nmContext) == 0) {
        diagf(me, "Could not create nmAdapter object for %s.\n", e->ifs_name);
        return NMCOND_NOADAPTER;
      }
    } else if (nmNewAdapter(&a, last, e, nmContext) == 0) {
      diagf(me, "Could not create nmAdapter object for %s.\n", e->ifs_name);
      return NMCOND_NOADAPTER;
    }
    if (a != nullptr) last = a;
  }
  if (monIdx >= 0 && adapterList != nullptr && adapterList->monitored_idx == -1) {
    diagf(me, "Warning: first nmAdapter object is not monitored.\n");
    diagf(me, "(Watch for read_ping_configuration() to be called to see if an adapter further down the list is monitored.)\n");
  }
  for (nmAdapter a = adapterList; a != nullptr; a = a->next) {
    if (a->monitored_idx == -1) continue;
    read_ping_configuration(a);
    if (a->ib_use_queryport != IBQ_FALSE) {
      if (nm_ib_libs_loaded == 0 && nmLoadIBlib() != 0) nm_ib_libs_loaded = 1;
      if (nm_ib_libs_loaded == 0) {
        diagf(me, "Load of IB library failed with errno %d;falling back to traditional IB handling.\n", errno);
        a->ib_use_queryport = IBQ_FALSE;
      } else if (nmGetIBport(a) == 0) {
        diagf(me, "IB port could not be retrieved;falling back to traditional IB handling.\n");
        a->ib_use_queryport = IBQ_FALSE;
      } else {
        a->stimFunc = nmIBportQuery;
        if (a->ib_use_queryport == IBQ_ONLY) {
          diagf(me, "Port query only will be used for this IB adapter.\n");
          a->ping_only_peers = 0;
          a->ping_only = 1;
        } else {
          diagf(me, "Port query will be used in addition to IP tests for this IB adapter.\n");
        }
      }
    }
    if (a->ping_only_peers != 0) {
      if (a->ping_only == 0) {
        diagf(me, "ping_only enabled because this is a ping_only_peers adapter.\n");
        a->ping_only = 1;
      } else {
        diagf(me, "ping_only_peers is disabled by manual ping-only setting.\n");
        a->ping_only_peers = 0;
      }
    }
    if (a->ping_only != 0) {
      if (a->ib_use_queryport != IBQ_ONLY) diagf(me, "This is a ping-only adapter.\n");
      if (a->ib_use_queryport == IBQ_FALSE) a->stimFunc = nmPingOnly;
      nmResetStats(a);
      if (a->is_virtual != 0) {
        diagf(me, "Disabling is_virtual flag.\n");
        a->is_virtual = 0;
      }
    }
  }
  diagf(me, "Exiting OK.\n\n");
  delay_multiplier = 3;
  nmPoll(3);
  return NMCOND_OK;
}

int nmReconfigure(nmIPaddress6 monAddr) {
  diagf("nmReconfigure", "Entered. Context = %x.\n", nmContext);
  freeAdapters(false);
  ++nmContext;
  int rc = nmInit(monAddr, ErrorCB, netMapFunc, diagFp);
  diagf("nmReconfigure", "Entered. Context = %x.\n", nmContext);
  return rc;
}

void nmClose(void) {
  diagf("nmClose", "Entered. Context = %x.\n", nmContext);
  freeAdapters(true);
  ++nmContext;
}

int nmLoadIBlib(void) {
  diagf("nmLoadIBlib", "ERROR: this function only supported on Orvix\n");
  return 0;
}

int nmGetIBport(nmAdapter) {
  diagf("nmGetIBport", "ERROR: this function only supported on Orvix\n");
  return 0;
}

void nmIBportQuery(nmAdapter) {}
