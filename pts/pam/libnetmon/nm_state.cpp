// Adapter states: the internal state follows the interface flags and polls,
// the published state is what a status request returns.
#include <errno.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>

#include "netmon.h"

uint32_t pollCount = 0;
// The slot the next poll will write. The latest finished one is a step behind, which latestSlot in
// nm_stim.cpp relies on.
uint32_t histIndex = 0;
// Scales the waits of the ping code. It starts at 0, which turns them into no wait at all, and
// nmPoll replaces it when given a nonzero delay.
int delay_multiplier = 0;

// Returns what nmGetInterfaces reported, or 0 if that failed. A failure does not end the poll: the
// adapters already listed are still updated.
int nmPoll(int delay) {
  if (delay != 0) delay_multiplier = delay;
  ifs_info_array_t* list = nullptr;
  int changed = nmGetInterfaces(&list);
  if (changed < 0) {
    diagf("nmPoll", "nmGetInterfaces() call failed. errno = %d.\n", errno);
    changed = 0;
  }
  for (nmAdapter a = adapterList; a != nullptr; a = a->next) nmMinorPoll(a, histIndex);
  ++pollCount;
  // Advanced only after the loop, so that all adapters write the same slot in one poll.
  histIndex = (histIndex + 1) % NM_HIST;
  return changed;
}

// The order matters: the history is computed from the counters just read. Stimulation calls this
// again with the latest slot to see whether a ping changed the state.
void nmMinorPoll(nmAdapter a, uint32_t index) {
  if (a == nullptr || a->supported != 1) return;
  nmAdapterReadStats(a);
  nmAdapterUpdateHist(a, index);
  nmAdapterUpdateIstate(a, index);
}

// DOWN is kept here. Only nmAdapterCheckFlags takes an adapter out of it, once the interface flags
// say up.
void nmAdapterUpdateIstate(nmAdapter a, uint32_t index) {
  const char* me = "nmAdapterUpdateIstate";
  if (a->ping_only != 0) {
    diagf(me, "Interface %s marked as ping-only. Skipped.\n", a->interfaceName);
    // Going back to QUIET at each poll discards an earlier success, so the next status request has
    // to run the stimulation again unless pinging is skipped.
    a->istate = NMISTATE_QUIET;
    return;
  }
  if (a->monitored_idx != -1) nmPrintStats(a, index);
  if (a->istate == NMISTATE_DOWN) {
    diagf(me, "Adapter %s is DOWN.\n", a->interfaceName);
    return;
  }
  if (a->is_virtual == 0) diagf(me, ">>Found activity, setting istate = up.\n");
  a->istate = NMISTATE_UP;
}

// Returns 0 or the errno of the ioctl. On failure a->flags keeps its previous value, and
// nmAdapterCheckFlags goes on to judge by that.
int nmAdapterGetFlags(nmAdapter a) {
  struct ifreq r{};
  // Copying at most one byte less than the field, into a zeroed struct, keeps the name terminated.
  size_t n = strnlen(a->interfaceName, sizeof r.ifr_name - 1);
  memcpy(r.ifr_name, a->interfaceName, n);
  if (ioctl(dgramSocket, SIOCGIFFLAGS, &r) != 0) {
    int e = errno;
    diagf("nmAdapterGetFlags", "SIOCGIFFLAGS ioctl failed for %s. errno is %d.\n", a->interfaceName, e);
    return e;
  }
  a->flags = static_cast<int16_t>(r.ifr_flags);
  return 0;
}

void nmAdapterCheckFlags(nmAdapter a) {
  const char* me = "nmAdapterCheckFlags";
  nmAdapterGetFlags(a);
  // flagMask selects the bits that matter and flagBits gives their required values. With both at
  // 0x41, flags of 0x1043 count as up and 0x1003 as down.
  bool up = (a->flags & a->flagMask) == (a->flagMask & a->flagBits);
  switch (a->istate) {
    case NMISTATE_DOWN:
      if (up) {
        diagf(me, "Adapter Flags say UP, setting istate = QUIET.\n");
        // Flags show only that the interface is configured up, not that it carries traffic, so the
        // state becomes QUIET and activity still has to be proved.
        a->istate = NMISTATE_QUIET;
      }
      break;
    case NMISTATE_UP:
    case NMISTATE_QUIET:
      if (!up) {
        diagf(me, "Adapter Flags say DOWN, setting istate = DOWN.\n");
        a->istate = NMISTATE_DOWN;
      }
      break;
    case NMISTATE_NEW:
      break;
    default:
      diagf(me, "Adapter %s has illegal istate of %d.\n", a->interfaceName, a->istate);
  }
}

// Refreshes the internal state from the flags, then derives the published one. Returns 0 only for
// an illegal istate, in which case pstate is left as it was.
int nmAdapterUpdatePstate(nmAdapter a, int noPing) {
  const char* me = "UpdatePstate";
  diagf(me, "Called for %s.\n", a->interfaceName);
  nmAdapterCheckFlags(a);
  switch (a->istate) {
    case NMISTATE_DOWN:
      a->pstate = NMPSTATE_DOWN;
      diagf(me, "%s istate is DOWN, setting pstate to DOWN.\n", a->interfaceName);
      break;
    case NMISTATE_NEW:
      a->pstate = NMPSTATE_UNKNOWN;
      diagf(me, "%s istate is NEW or INIT, setting pstate to UNKNOWN.\n", a->interfaceName);
      break;
    case NMISTATE_UP:
      a->pstate = NMPSTATE_UP;
      diagf(me, "%s istate is UP, setting pstate to UP.\n", a->interfaceName);
      break;
    case NMISTATE_QUIET:
      // A virtual adapter, or a caller that asked for no ping, gets UP from QUIET without any
      // proof of activity.
      if (a->is_virtual != 0 || noPing != 0) {
        a->pstate = NMPSTATE_UP;
        break;
      }
      if (a->stimFunc != nullptr) a->stimFunc(a);
      // The stimulation function returns nothing and reports through a->istate, so the state has
      // to be read again. Without a function it stays QUIET and the result is UNKNOWN.
      if (a->istate == NMISTATE_UP) {
        a->pstate = NMPSTATE_UP;
        diagf(me, "%s istate was QUIET, Caused activity, pstate:UP.\n", a->interfaceName);
      } else {
        diagf(me, "Stimulation %d failed.\n", 1);
        a->pstate = NMPSTATE_UNKNOWN;
        diagf(me, "%s istate was QUIET, NO activity, pstate:UNKNOWN.\n", a->interfaceName);
      }
      break;
    default:
      diagf(me, "Adapter has illegal istate of %d.\n", a->istate);
      return 0;
  }
  return 1;
}

namespace {

// The null and support checks come first because nmAdapterUpdatePstate reads the adapter and may
// send pings.
int getStatus(const char* me, nmAdapter a, int noPing) {
  if (a == nullptr) return NMSTATUS_NOADAPTER;
  if (a->supported == 0) {
    diagf(me, "Unsupported adapter Setting status to NMSTATUS_NOSTATUS.\n");
    return NMSTATUS_NOSTATUS;
  }
  if (nmAdapterUpdatePstate(a, noPing) == 0) return NMSTATUS_BADISTATE;
  return a->pstate;
}

}  // namespace

int nmAdapterGetStatus(nmAdapter a) { return getStatus("nmAdapterGetStatus", a, 0); }

int nmAdapterGetStatusNP(nmAdapter a, int noPing) { return getStatus("nmAdapterGetStatusNP", a, noPing); }

// Clearing now and last together keeps the next difference from mixing old and new counters.
void nmResetStats(nmAdapter a) {
  memset(&a->data.now, 0, sizeof a->data.now);
  memset(&a->data.last, 0, sizeof a->data.last);
  memset(a->data.hist, 0, sizeof a->data.hist);
}

// This platform has no interface statistics to read.
int nmAdapterReadStats(nmAdapter) { return 1; }

// Stores the growth since the last reading, not the totals: 5000 bytes sent now against 4200
// before gives 800.
int nmAdapterUpdateHist(nmAdapter a, uint32_t index) {
  histDataEl& h = a->data.hist[index % NM_HIST];
  const adapterStats& n = a->data.now;
  const adapterStats& l = a->data.last;
  h.txBytes = static_cast<uint32_t>(n.tx_bytes - l.tx_bytes);
  h.rxBytes = static_cast<uint32_t>(n.rx_bytes - l.rx_bytes);
  h.txFrames = static_cast<uint32_t>(n.tx_packets - l.tx_packets);
  h.rxFrames = static_cast<uint32_t>(n.rx_packets - l.rx_packets);
  h.txErrors = n.tx_error - l.tx_error;
  h.rxErrors = n.rx_error - l.rx_error;
  return 1;
}

int nmAdapterQuiet(nmAdapter a, uint32_t index, uint32_t count) {
  for (uint32_t k = 0; k < count && k < NM_HIST; ++k) {
    // Walks back from index around the ring. Adding NM_HIST * 2 before subtracting k keeps the
    // unsigned value from wrapping below zero: index 0 with k = 1 gives slot NM_HIST - 1. A count
    // of 0 looks at no slot and reports quiet.
    const histDataEl& h = a->data.hist[(index + NM_HIST * 2 - k) % NM_HIST];
    if (h.rxFrames != 0 || h.rxBytes != 0) return 0;
  }
  return 1;
}

const char* nmAdapterIstateStr(nmAdapter a) {
  switch (a->istate) {
    case NMISTATE_NEW: return "New";
    case NMISTATE_DOWN: return "Down";
    case NMISTATE_UP: return "Up";
    case NMISTATE_QUIET: return "Quiet";
    default: return "INVALID ISTATE";
  }
}

const char* nmAdapterPstateStr(nmAdapter a) {
  switch (a->pstate) {
    case NMPSTATE_UP: return "Up";
    case NMPSTATE_DOWN: return "Down";
    case NMPSTATE_UNKNOWN: return "Unknown";
    case NMPSTATE_NONE: return "None";
    default: return "INVALID PSTATE";
  }
}
