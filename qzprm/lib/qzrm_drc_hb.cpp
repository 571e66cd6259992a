// Grouped heartbeats of the management-domain mode: the heartbeat queue cut
// into groups, one group per timer call, missed answers, reverse heartbeats
// and the data-timeout check.
#include <errno.h>
#include <string.h>

#include <initializer_list>

#include "qzrm_debug.h"
#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"
#include "qzrm_proto_int.h"

namespace {

// Sends heartbeats to queued peers one group per timer call and decides from missed answers when a
// peer is down. PrmDRCNextHBTime sizes the groups, schedules the next call and returns how long to
// wait; PrmDRCRedriveHB then handles one group and clears the schedule, so the two must alternate.
// Both share PrmDRC.HbQ, and liveness is judged from activity flags in each block that are cleared
// after they are read. The data timer counts these heartbeat intervals instead of clock time.
bool started() { return (PrmClusterMode & PRM_DRC_MODE) != 0; }
bool rotating() { return (PrmCb.DRCInitFlags & PRM_DRC_RR_IP) != 0; }

template <typename F>
void eachPeer(F f) {
  for (PrmDRCNodeTable_t* t : {pPrmDRCServerNodes, pPrmDRCManagedNodes})
    for (uint32_t i = 0; i < t->Size; ++i)
      if (t->Nodes[i] != nullptr) f(t->Nodes[i]);
}

// Runs the address check once the count passes twice the number of addresses, with 4 as the limit
// for none or one. With 3 addresses the limit is 6, so the seventh call checks and starts over.
void countAddressCheck(PrmDRCNodeCB_t* n) {
  n->IPCheckCount++;
  int limit = n->IPCount < 2 ? 4 : 2 * n->IPCount;
  if (n->IPCheckCount > limit) {
    PrmDRCCheckIPStatus(n, 0);
    n->IPCheckCount = 0;
  }
}

bool bothWays(const PrmDRCNodeCB_t* n, uint32_t a, uint32_t b) { return (n->Flags & a) && (n->Flags & b); }

}  // namespace

extern "C" {

// Stores the raw values; PrmConfigHeartbeat clamps them when PrmDRCNextHBTime next runs.
int PrmDRCTuneHeartbeat(const PrmHBTuning_t* pTuning) {
  if (!started()) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return -1;
  }
  if (pTuning == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  PrmDRC.HbQ.Tuning.Frequency = pTuning->Frequency;
  PrmDRC.HbQ.Tuning.Sensitivity = pTuning->Sensitivity;
  PrmDRC.HbQ.Flags |= 0x1;
  return 0;
}

void PrmConfigHeartbeat(void) {
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  if (!(q.Flags & 0x1) && q.Size == q.LastSize) return;
  uint16_t freq = q.Tuning.Frequency > 900 ? 900 : q.Tuning.Frequency;
  if (freq == 0) freq = 1;
  q.Tuning.Frequency = freq;
  q.MaxMissed = q.Tuning.Sensitivity < 2 ? 2 : q.Tuning.Sensitivity;
  // An empty queue would give zero groups and a division by zero below.
  if (q.Size == 0) {
    q.Interval = timeval{freq, 0};
  } else {
    if (q.MaxGrpSz < 2) q.MaxGrpSz = 2;
    if (q.MaxGrpSz > 256) q.MaxGrpSz = 256;
    // Both divisions round up, so no group exceeds MaxGrpSz or the 256 slots in PrmDRCRedriveHB.
    // With 10 peers and a maximum of 4 there are 3 groups of up to 4; a frequency of 30 then gives
    // an interval of 10 seconds.
    unsigned groups = q.Size / q.MaxGrpSz + (q.Size % q.MaxGrpSz ? 1 : 0);
    q.GroupSize = static_cast<uint16_t>(q.Size / groups + (q.Size % groups ? 1 : 0));
    float real = static_cast<float>(freq) / static_cast<float>(groups);
    q.Interval.tv_sec = static_cast<time_t>(real);
    q.Interval.tv_usec = static_cast<suseconds_t>((real - static_cast<float>(q.Interval.tv_sec)) * 1000000.0f);
    if (q.Interval.tv_sec == 0 && q.Interval.tv_usec < 250000) q.Interval.tv_usec = 250000;
  }
  q.LastSize = q.Size;
  // Running data timers restart, because their counts were taken with the old interval length;
  // 0xFFFFFFFF marks a stopped timer.
  eachPeer([](PrmDRCNodeCB_t* n) {
    n->Flags &= ~PRM_DRCN_DATADN;
    if (n->DataHbIntervals != 0xFFFFFFFFu) n->DataHbIntervals = n->TotalHbIntervals;
  });
  q.Flags &= ~0x1;
}

struct timeval PrmDRCNextHBTime(void) {
  if (!started()) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return timeval{-1, -1};
  }
  if (PrmDRCServerNodes.Count == 0 && PrmDRCManagedNodes.Count == 0) {
    PrmErrno = PRM_ENODRCNODES;
    return timeval{-1, -1};
  }
  PrmRefreshTime();
  PrmConfigHeartbeat();
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  struct timeval tenth{0, 100000}, t;
  timeradd(&PrmNowTime, &q.Interval, &t);
  // Due 100 ms before the returned wait ends, so a timer firing slightly early is still accepted.
  timersub(&t, &tenth, &q.NextHbTime);
  q.Flags |= 0x2;
  return q.Interval;
}

void PrmStartHeartbeat(PrmDRCNodeCB_t* n) {
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  if (n->Flags & PRM_DRCN_HBQUEUED) {
    prm_dbgf(3, "PrmStartHeartbeat: token 0x%x already queued.\n", n->Base.Node);
    return;
  }
  n->HbNext = nullptr;
  n->HbPrev = q.pTail;
  if (q.pTail != nullptr) q.pTail->HbNext = n; else q.pHead = n;
  q.pTail = n;
  n->Flags |= PRM_DRCN_HBQUEUED;
  n->HbMissed = 0;
  q.Size++;
}

void PrmStopHeartbeat(PrmDRCNodeCB_t* n) {
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  if (!(n->Flags & PRM_DRCN_HBQUEUED)) {
    prm_dbgf(3, "PrmStopHeartbeat: token 0x%x not queued.\n", n->Base.Node);
    return;
  }
  // The cursor for the next group must not stay on a block that leaves the queue.
  if (q.pGroup == n) q.pGroup = q.Order == PRM_HB_FWRD ? n->HbNext : n->HbPrev;
  if (n->HbPrev != nullptr) n->HbPrev->HbNext = n->HbNext; else q.pHead = n->HbNext;
  if (n->HbNext != nullptr) n->HbNext->HbPrev = n->HbPrev; else q.pTail = n->HbPrev;
  n->HbNext = n->HbPrev = nullptr;
  n->Flags &= ~PRM_DRCN_HBQUEUED;
  q.Size--;
}

void PrmSendHeartbeat(PrmDRCNodeCB_t* n) {
  if (n->Flags & PRM_DRCN_SUSPENDED) return;
  n->Flags |= PRM_DRCN_HBSEND;
  PrmXmit(PRM_HB | PRM_WANT_HB, &n->Base, nullptr);
  n->Flags &= ~PRM_DRCN_HBSEND;
}

int PrmDRCRedriveHB(void) {
  if (!started()) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return -1;
  }
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  PrmRefreshTime();
  if (!(q.Flags & 0x2) || (q.NextHbTime.tv_sec == 0 && q.NextHbTime.tv_usec == 0) ||
      !timercmp(&PrmNowTime, &q.NextHbTime, >)) {
    prm_dbgf(2, "Heartbeat was not scheduled\n");
    PrmErrno = PRM_ENOHBSCHED;
    return -1;
  }
  // A finished round starts again at the head, with the order inside each group reversed.
  if (q.pGroup == nullptr) {
    q.Order = q.Order == PRM_HB_FWRD ? PRM_HB_BACK : PRM_HB_FWRD;
    q.pGroup = q.pHead;
  }
  // The group is taken first: handling a node may take it off the queue.
  PrmDRCNodeCB_t* group[256];
  int count = 0;
  for (PrmDRCNodeCB_t* n = q.pGroup; n != nullptr && count < q.GroupSize && count < 256; n = n->HbNext)
    group[count++] = n;
  // Set before the peers are handled, so PrmStopHeartbeat can still move it if that peer leaves.
  q.pGroup = count > 0 ? group[count - 1]->HbNext : nullptr;
  const bool rr = rotating();
  for (int k = 0; k < count; ++k) {
    PrmDRCNodeCB_t* n = group[q.Order == PRM_HB_BACK ? count - 1 - k : k];
    const bool server = PrmIsDRCServer(n);
    n->TotalHbIntervals++;
    bool beat = true;
    if (!(n->Flags & PRM_DRCN_RHB)) {
      if (rr && !server) countAddressCheck(n);
      if (bothWays(n, PRM_DRCN_REQSENT, PRM_DRCN_ANSRECV)) n->HbMissed = 0; else n->HbMissed++;
    } else {
      if (!server) countAddressCheck(n);
      const bool reason = (n->Flags & PRM_DRCN_FORCE_MASK) != 0;
      // In reverse mode a managed peer is sent a heartbeat only while a forced reason is set.
      beat = server || reason;
      if (reason) {
        if (bothWays(n, PRM_DRCN_REQSENT, PRM_DRCN_ANSRECV)) n->HbMissed = 0; else n->HbMissed++;
      } else if (!server) {
        // Without a reason, a request from the managed peer is proof enough of life.
        if (n->Flags & PRM_DRCN_REQRECV) n->HbMissed = 0; else n->HbMissed++;
      } else {
        if (n->Flags & PRM_DRCN_REQSENT) n->HbMissed = 0; else n->HbMissed++;
      }
    }
    // Cleared before sending, so flags set from here on count towards the next interval.
    n->Flags &= ~PRM_DRCN_ACTIVITY;
    if (n->HbMissed >= q.MaxMissed) {
      PrmDRCNodeDown(n, 1);
      n->HbMissed = 0;
    } else if (beat) {
      PrmSendHeartbeat(n);
    }
  }
  // Servers outside the queue are expected to send the heartbeats themselves: a miss is an
  // interval without both a request received and an answer sent. At MaxMissed this side starts its
  // own.
  PrmDRCNodeTable_t* t = pPrmDRCServerNodes;
  for (uint32_t i = 0; i < t->Size; ++i) {
    PrmDRCNodeCB_t* n = t->Nodes[i];
    if (n == nullptr || (n->Flags & (PRM_DRCN_SUSPENDED | PRM_DRCN_HBQUEUED))) continue;
    n->TotalHbIntervals++;
    if (bothWays(n, PRM_DRCN_REQRECV, PRM_DRCN_ANSSENT)) n->HbMissed = 0; else n->HbMissed++;
    n->Flags &= ~PRM_DRCN_ACTIVITY;
    if (n->HbMissed >= q.MaxMissed) {
      prm_dbgf(1, "PrmDRCRedriveHB: starting Hb to MS (0x%x), Missed=%d\n", n->Base.Node, n->HbMissed);
      n->HbMissed = 0;
      PrmStartHeartbeat(n);
    }
  }
  q.Flags &= ~0x2;
  return 0;
}

void PrmDRCStartDataTimer(PrmDRCNodeCB_t* n) {
  n->DataHbIntervals = n->TotalHbIntervals;
  n->Flags &= ~(PRM_DRCN_DATADN | PRM_DRCN_HBACKED);
}

void PrmDRCStopDataTimer(PrmDRCNodeCB_t* n) {
  n->DataHbIntervals = 0xFFFFFFFFu;
  n->Flags &= ~(PRM_DRCN_DATADN | PRM_DRCN_HBACKED);
  if (n->Flags & PRM_DRCN_RHB) PrmDRCClearReason(n, PRM_DRCN_FORCE_DATA);
}

// Unsigned subtraction keeps the elapsed count right when the counter wraps. With MaxMissed 4 the
// limit is 8, or 16 for a server, so a server is flagged at 17 intervals; from 9 on, an unqueued
// one without PRM_DRCN_HBACKED is sent a heartbeat. A reverse peer first waits DRCRHBHbDelayCount,
// then restarts the timer with a forced reason and is flagged after more than MaxMissed + 2.
void PrmDRCCheckDataTimeout(PrmDRCNodeCB_t* n) {
  if (n->DataHbIntervals == 0xFFFFFFFFu) return;
  const uint32_t elapsed = n->TotalHbIntervals - n->DataHbIntervals;
  const bool server = PrmIsDRCServer(n);
  if (!(n->Flags & PRM_DRCN_RHB)) {
    uint32_t limit = PrmDRC.HbQ.MaxMissed + 4u;
    if (server) limit *= 2;
    if (elapsed > limit) {
      n->Flags |= PRM_DRCN_DATADN;
      prm_dbgf(1,
               "Timedout() Node=%d Flags=%d ClusterIndex=%d flagging node down on data timeouts totInt=%d "
               "dataInt=%d.\n",
               n->Base.Node, static_cast<int>(n->Flags), n->Base.Node & PRM_DRC_INDEX_MASK,
               static_cast<int>(n->TotalHbIntervals), static_cast<int>(n->DataHbIntervals));
    } else if (server && elapsed > limit / 2 && !(n->Flags & (PRM_DRCN_HBQUEUED | PRM_DRCN_HBACKED))) {
      PrmSendHeartbeat(n);
    }
  } else if (!(n->Flags & PRM_DRCN_FORCE_DATA)) {
    if (elapsed > PrmDRC.DRCRHBHbDelayCount) {
      n->DataHbIntervals = n->TotalHbIntervals;
      PrmDRCSetReason(n, PRM_DRCN_FORCE_DATA);
    }
  } else if (elapsed > PrmDRC.HbQ.MaxMissed + 2u) {
    n->Flags |= PRM_DRCN_DATADN;
  }
}

}  // extern "C"
