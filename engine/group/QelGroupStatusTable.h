// QelGroupStatusTable: the counters of one member evaluation of a basic or
// vorla group, and the rules that turn them into the group's observed status.
//
// Element 0 is the startable flag (1 while every member counted so far is
// startable), element 1 the priority to start, element 2 + n the number of
// counted members whose observed status number is n, element 17 the number
// of members. All are unsigned: the sums wrap modulo 2^32 and never
// overflow into undefined behaviour.
//
// active: Starting, Available, Degraded, Problem, Stopping, WasAvailable.
// inactive: Null, Unknown, SysGone, SoftDown, HardDown, StandBy.
// Inhibited, IntStopping and IntSoftDown belong to neither.
#pragma once

#include <stdint.h>

#include "resource/QelLogic.h"

class QelGroupStatusTable {
 public:
  typedef QelLogic::ObservedStatus::Num Num;
  typedef QelLogic::ObservedStatus::Bit Bit;
  static constexpr unsigned kStartable = 0;
  static constexpr unsigned kPriorityToStart = 1;
  static constexpr unsigned kFirstStatus = 2;
  static constexpr unsigned kMembers = 17;
  static constexpr unsigned kSize = 18;

  // What the vorla rules decide besides the status.
  struct VorlaOutcome {
    uint32_t uStatus;            // observed status bit
    bool fNotStartable;          // the group cannot start (HardDown)
    bool fPlannedStop;           // operational status gets 0x80000000
    bool fIntentionallyStopping; // the trace record " - is intentionally Stopping"
  };

  QelGroupStatusTable() { reset(); }
  // The initial values: startable 1, everything else 0.
  void reset();

  uint32_t& startable() { return iv_au[kStartable]; }
  uint32_t& priorityToStart() { return iv_au[kPriorityToStart]; }
  uint32_t& members() { return iv_au[kMembers]; }
  uint32_t startable() const { return iv_au[kStartable]; }
  uint32_t priorityToStart() const { return iv_au[kPriorityToStart]; }
  uint32_t members() const { return iv_au[kMembers]; }
  uint32_t& count(Num::Value n) { return iv_au[kFirstStatus + n]; }
  uint32_t count(Num::Value n) const { return iv_au[kFirstStatus + n]; }
  uint32_t element(unsigned i) const { return iv_au[i]; }

  uint32_t active() const;
  uint32_t inactive() const;

  // The basic group's observed status bit (Unknown by default).
  uint32_t decideBasicStatus() const;
  // The vorla group's; fDesiredOnline: the group's desired status is
  // Available.
  VorlaOutcome decideVorlaStatus(bool fDesiredOnline) const;
  // Unknown, SysGone, HardDown and StandBy leave the group unstartable.
  static bool isUnstartableStatus(uint32_t uStatus);

 private:
  // The rules shared by both kinds for a group whose counted members are
  // all active (or active and inhibited); 0 when none applies.
  uint32_t decideActive() const;
  uint32_t iv_au[kSize];
};
