// Addresses of management-domain peers: configured and discovered ones, the
// address chosen for each packet and, with rotating transmission, the state
// of each address judged from heartbeat answers.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "qzrm_debug.h"
#include "qzrm_drc.h"
#include "qzrm_errno.h"

namespace {

// Keeps each peer's address table and picks the destination for its packets. Addresses enter
// through PrmDRCAddIP, either configured or learnt from received messages, and PrmDRCSelectIP
// walks the table with two cursors, one for data and one for heartbeats. PrmDRCCheckIPStatus turns
// the counts of heartbeats sent, answered and received into an up or down state, which in turn
// steers later choices for managed peers. Calls that take a token report errors through PrmErrno.
bool started() { return (PrmClusterMode & PRM_DRC_MODE) != 0; }

// True for an IPv4-mapped IPv6 address, the one kind PrmDRCAddIP accepts without an IPv6 socket.
bool mapped(const struct in6_addr& a) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(a.s6_addr, kPrefix, 12) == 0;
}

bool rotating() { return (PrmCb.DRCInitFlags & PRM_DRC_RR_IP) != 0; }

// Later entries move down one place while the cursors stay as they are; PrmDRCSelectIP wraps a
// cursor that now lies past the end.
void removeAt(PrmDRCNodeCB_t* n, int i) {
  memmove(&n->IPTable[i], &n->IPTable[i + 1], (n->IPCount - i - 1) * sizeof(PrmDRCIPInfo_t));
  n->IPCount--;
}

// Keeps the discovered addresses within their bound: the one seen longest ago
// gives way. Configured addresses never do.
void makeRoomForDiscovered(PrmDRCNodeCB_t* n) {
  int discovered = 0, oldest = -1;
  for (int i = 0; i < n->IPCount; ++i) {
    const PrmDRCIPInfo_t& e = n->IPTable[i];
    if (e.Flags & PRM_IP_CONFIGURED) continue;
    ++discovered;
    if (oldest < 0 || e.Seen < n->IPTable[oldest].Seen) oldest = i;
  }
  // Dropping one at the bound of 8 leaves 7, and the caller's insert brings it back to 8.
  if (discovered >= PRM_DRC_MAX_DISCOVERED && oldest >= 0) {
    prm_dbgf(2, "PrmDRCAddIP: token 0x%x drops discovered address %d.\n", n->Base.Node, oldest);
    removeAt(n, oldest);
  }
}

PrmDRCNodeCB_t* blockFor(PrmDRCNodeToken_t token) {
  if (!started() || !PrmIsDRCToken(token)) {
    PrmErrno = EINVAL;
    return nullptr;
  }
  PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(token);
  if (n == nullptr) PrmErrno = EINVAL;
  return n;
}

// Counts the send on the chosen entry: a first try sets CurrRetry to 1, a retry adds one. HbXmit
// rises only for a flag of 0x40.
void take(PrmDRCNodeCB_t* n, int i, int retry, int norsp, int hbFlag, struct in6_addr* pIP, int* pIndex) {
  PrmDRCIPInfo_t& e = n->IPTable[i];
  if (retry == 0) e.CurrRetry = 1; else e.CurrRetry++;
  if (hbFlag == 0x40) e.HbXmit++;
  e.TotalXmit++;
  if (norsp) e.TotalNoAckXmit++;
  *pIP = e.IPAddr;
  if (pIndex != nullptr) *pIndex = i;
}

}  // namespace

extern "C" {

int PrmDRCAddIPAddr(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr, PrmIPState_t* pIPState) {
  return PrmDRCAddIP(token, pIPAddr, pIPState, 0, 0);
}

int PrmDRCAddIP(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr, PrmIPState_t* pIPState, int fromMsg,
                int fromHb) {
  if (!started() || pIPAddr == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  if (!(PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK) && !mapped(*pIPAddr)) {
    PrmErrno = PRM_EIPV6DRC;
    return -1;
  }
  PrmDRCNodeCB_t* n = blockFor(token);
  if (n == nullptr) return -1;
  for (int i = 0; i < n->IPCount; ++i) {
    PrmDRCIPInfo_t& e = n->IPTable[i];
    if (memcmp(&e.IPAddr, pIPAddr, sizeof e.IPAddr) != 0) continue;
    e.CurrRetry = 0;
    // Without rotation, sending moves to the address just added again or heard from.
    if (!rotating()) n->IPCurrent = static_cast<uint16_t>(i);
    if (fromMsg) {
      e.TotalRecv++;
      e.Seen = ++n->DiscoverSeq;
    } else {
      e.Flags |= PRM_IP_CONFIGURED;
    }
    if (fromHb) e.HbRecv++;
    if (pIPState != nullptr) *pIPState = e.State;
    return 0;
  }
  // Runs before the size check, since a dropped entry may free the slot needed.
  if (fromMsg) makeRoomForDiscovered(n);
  if (n->IPCount >= n->IPSize) {
    // Grows in even steps: 0 becomes 2, then 4.
    int size = (n->IPSize + 2) / 2 * 2;
    auto* t = static_cast<PrmDRCIPInfo_t*>(realloc(n->IPTable, size * sizeof(PrmDRCIPInfo_t)));
    if (t == nullptr) {
      prm_dbgf(1, "PrmDRCAddIP returning error, pIPTable malloc fail\n");
      PrmErrno = ENOMEM;
      return -1;
    }
    n->IPTable = t;
    n->IPSize = static_cast<uint16_t>(size);
  }
  PrmDRCIPInfo_t& e = n->IPTable[n->IPCount];
  e = PrmDRCIPInfo_t{};
  e.State = PRM_IP_DN;
  e.IPAddr = *pIPAddr;
  if (fromMsg) {
    e.TotalRecv = 1;
    e.Seen = ++n->DiscoverSeq;
  } else {
    e.Flags = PRM_IP_CONFIGURED;
  }
  if (fromHb) e.HbRecv++;
  if (pIPState != nullptr) *pIPState = e.State;
  n->IPCount++;
  return 0;
}

int PrmDRCRemIPAddr(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr) {
  PrmDRCNodeCB_t* n = blockFor(token);
  if (n == nullptr) return -1;
  if (pIPAddr == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  // Removing an address that is not in the table still succeeds.
  for (int i = 0; i < n->IPCount; ++i)
    if (memcmp(&n->IPTable[i].IPAddr, pIPAddr, sizeof *pIPAddr) == 0) {
      removeAt(n, i);
      break;
    }
  return 0;
}

// Returns the number of addresses; the caller owns the malloc'd array. With no addresses *ppInfo
// is left untouched.
int PrmDRCQueryIP(PrmDRCNodeToken_t token, PrmIPInfo_t** ppInfo) {
  PrmDRCNodeCB_t* n = blockFor(token);
  if (n == nullptr) return -1;
  if (ppInfo != nullptr && n->IPCount != 0) {
    auto* out = static_cast<PrmIPInfo_t*>(malloc(n->IPCount * sizeof(PrmIPInfo_t)));
    if (out == nullptr) {
      prm_dbgf(1, "PrmDRCQueryIP: malloc( %d ) failed.\n", static_cast<int>(n->IPCount * sizeof(PrmIPInfo_t)));
      PrmErrno = ENOMEM;
      return -1;
    }
    for (int i = 0; i < n->IPCount; ++i) {
      out[i].flags = (n->IPTable[i].Flags & PRM_IP_CONFIGURED) ? 1 : 0;
      out[i].Ip = n->IPTable[i].IPAddr;
    }
    *ppInfo = out;
  }
  return n->IPCount;
}

void PrmDRCPurgeDiscoveredIP(PrmDRCNodeCB_t* n) {
  for (int i = 0; i < n->IPCount;) {
    // The index stays put after a removal because the next entry has slid into its place.
    if (n->IPTable[i].Flags & PRM_IP_CONFIGURED) ++i;
    else removeAt(n, i);
  }
}

int PrmDRCSelectIP(PrmDRCNodeCB_t* n, struct in6_addr* pIP, int* pIndex, int retry, int norsp, int hbFlag) {
  if (n->IPCount == 0) return -1;
  if (hbFlag) {
    if (n->HbIPCurrent >= n->IPCount) n->HbIPCurrent = 0;
    // Until the session is up, and for servers in reverse mode, heartbeats simply go round the
    // table. The cursor may end one past the last entry and is wrapped on the next call.
    if (n->SessionState != PrmSessionUp || ((n->Flags & PRM_DRCN_RHB) && PrmIsDRCServer(n))) {
      int i = n->HbIPCurrent++;
      take(n, i, retry, norsp, hbFlag, pIP, pIndex);
      return 0;
    }
  }
  if (PrmIsDRCServer(n)) {
    if (hbFlag) {
      // Server heartbeats alternate: one to the next address in turn, the following one to the
      // address that data uses.
      if (n->HbLastIpState == 1) {
        n->HbLastIpState = PRM_IP_DN;
        int i = n->HbIPCurrent++;
        take(n, i, retry, norsp, hbFlag, pIP, pIndex);
        return 0;
      }
      n->HbLastIpState = PRM_IP_UP;
      retry = 0;
    }
  } else {
    // A managed peer's heartbeat goes to the next address in turn. The exception, with
    // PRM_DRCN_HBACKIP set, is when the last one went to a down address and this one is down too;
    // the code below then looks for an address that is up, so that down addresses do not take
    // every heartbeat.
    if (hbFlag && (!(n->Flags & PRM_DRCN_HBACKIP) || n->HbLastIpState == 1 ||
                   n->IPTable[n->HbIPCurrent].State == PRM_IP_UP)) {
      int i = n->HbIPCurrent++;
      n->HbLastIpState = n->IPTable[i].State;
      take(n, i, retry, norsp, hbFlag, pIP, pIndex);
      return 0;
    }
    if (n->Flags & PRM_DRCN_HBACKIP) {
      if (n->IPCurrent >= n->IPCount) n->IPCurrent = 0;
      if (n->IPTable[n->IPCurrent].State != PRM_IP_UP) {
        // Searches onward from the cursor and wraps: with 3 addresses, the cursor at 1 and only
        // entry 0 up, it picks 0. If none is up the current one is used.
        int found = -1;
        for (int i = n->IPCurrent + 1; i < n->IPCount && found < 0; ++i)
          if (n->IPTable[i].State == PRM_IP_UP) found = i;
        for (int i = 0; i < n->IPCurrent && found < 0; ++i)
          if (n->IPTable[i].State == PRM_IP_UP) found = i;
        if (found >= 0) n->IPCurrent = static_cast<uint16_t>(found);
      }
      int i = n->IPCurrent;
      if (hbFlag) n->HbLastIpState = PRM_IP_UP;
      n->IPCurrent++;
      take(n, i, retry, norsp, hbFlag, pIP, pIndex);
      return 0;
    }
  }
  const uint16_t maxRetries = PrmDRC.HbQ.MaxIPRetries;
  // Data stays on one address until its CurrRetry reaches MaxIPRetries. With a limit of 2, the
  // first send and one retry use it and the next retry moves on.
  if (retry == 0) {
    if (n->IPCurrent < n->IPCount && n->IPTable[n->IPCurrent].CurrRetry >= maxRetries) {
      n->IPTable[n->IPCurrent].CurrRetry = 0;
      n->IPCurrent++;
    }
  } else if (n->IPCurrent < n->IPCount) {
    if (n->IPTable[n->IPCurrent].CurrRetry >= maxRetries) {
      n->IPCurrent++;
      prm_dbgf(3, "PrmDRCSelectIP(%04d): p%s=%p Hb=%d LS=%d Cnt=%d Sz=%d Retry=%d IPCurr=%d HbIPCurr: %d \n",
               __LINE__, "N", static_cast<void*>(n), hbFlag, static_cast<int>(n->HbLastIpState), n->IPCount,
               n->IPSize, retry, n->IPCurrent, n->HbIPCurrent);
      return PrmDRCSelectIP(n, pIP, pIndex, 0, norsp, 0);
    }
    take(n, n->IPCurrent, retry, norsp, hbFlag, pIP, pIndex);
    return 0;
  }
  if (n->IPCurrent >= n->IPCount) n->IPCurrent = 0;
  take(n, n->IPCurrent, retry, norsp, hbFlag, pIP, pIndex);
  return 0;
}

void PrmSetIPState(PrmDRCNodeCB_t* n, int ipIndex, PrmIPState_t state) {
  if (ipIndex < 0 || ipIndex >= n->IPCount) return;
  PrmDRCIPInfo_t& e = n->IPTable[ipIndex];
  const bool report = e.State != state && PrmDRC.IPStatusCb != nullptr;
  e.State = state;
  // One unanswered heartbeat is carried over, so an answer still under way keeps a matching send.
  e.HbXmit = e.HbXmit > e.HbAckd ? 1 : 0;
  e.HbAckd = 0;
  if (report) {
    PrmIPStatus_t s{};
    s.Node = n->Base.Node;
    s.Ip = e.IPAddr;
    s.State = state;
    PrmDRC.IPStatusCb(s);
  }
}

void PrmDRCCheckIPStatus(PrmDRCNodeCB_t* n, int forceUp) {
  if (PrmIsDRCServer(n)) return;
  const bool reverse = (n->Flags & PRM_DRCN_RHB) && !(n->Flags & PRM_DRCN_FORCE_MASK);
  for (int i = 0; i < n->IPCount; ++i) {
    PrmDRCIPInfo_t& e = n->IPTable[i];
    if (!reverse) {
      if (e.State == PRM_IP_UP) {
        // This check takes an address down only after at least 3 heartbeats without a single
        // answer.
        if (e.HbXmit < 3 || e.HbAckd > 0) {
          e.HbXmit = e.HbXmit > e.HbAckd ? 1 : 0;
          e.HbAckd = 0;
        } else {
          PrmSetIPState(n, i, PRM_IP_DN);
        }
      } else {
        if (e.HbXmit == 0) e.HbAckd = 0;
        else if (e.HbAckd == 0) e.HbXmit = 1;
        else PrmSetIPState(n, i, PRM_IP_UP);
        if (forceUp && e.State != PRM_IP_UP && (e.HbRecv != 0 || e.TotalRecv != 0)) PrmSetIPState(n, i, PRM_IP_UP);
      }
    } else {
      // The peer sends the heartbeats here, so one received since the last check decides the
      // state.
      PrmIPState_t want = e.HbRecv != 0 ? PRM_IP_UP : PRM_IP_DN;
      if (e.State != want) PrmSetIPState(n, i, want);
    }
    e.HbRecv = e.TotalRecv = e.TotalXmit = e.TotalNoAckXmit = 0;
  }
}

}  // extern "C"
