/*
 * Reduces the member counts of one evaluation to a single observed status bit for the group. Both
 * decision methods work in the same order: no members, all active, all inactive, then mixed, and
 * the first matching rule wins, so the order of the tests is part of the result. They share
 * decideActive for the all-active case. The vorla variant also tolerates inhibited members, looks
 * at the desired status and returns flags beside the status.
 */
#include "group/QelGroupStatusTable.h"

void QelGroupStatusTable::reset() {
  for (uint32_t& u : iv_au) u = 0;
  iv_au[kStartable] = 1;
}

uint32_t QelGroupStatusTable::active() const {
  return count(Num::Starting) + count(Num::Available) + count(Num::Degraded) + count(Num::Problem) +
         count(Num::Stopping) + count(Num::WasAvailable);
}

uint32_t QelGroupStatusTable::inactive() const {
  return count(Num::Null) + count(Num::Unknown) + count(Num::SysGone) + count(Num::SoftDown) +
         count(Num::HardDown) + count(Num::StandBy);
}

bool QelGroupStatusTable::isUnstartableStatus(uint32_t uStatus) {
  return uStatus == Bit::Unknown || uStatus == Bit::SysGone || uStatus == Bit::HardDown || uStatus == Bit::StandBy;
}

// Needs at least one active member: with all counts 0 the WasAvailable test would match as 0 == 0.
// Two Available and one WasAvailable give Available; two Available and one Degraded give Degraded.
// Two Available and one Stopping match nothing and give 0, which leaves the choice to the caller.
uint32_t QelGroupStatusTable::decideActive() const {
  const uint32_t uActive = active();
  const uint32_t uUp = count(Num::Available) + count(Num::WasAvailable);
  if (count(Num::Problem) > 0) return Bit::Problem;
  if (uActive == count(Num::WasAvailable)) return Bit::WasAvailable;
  if (uActive == uUp) return Bit::Available;
  if (uActive == uUp + count(Num::Degraded)) return Bit::Degraded;
  if (count(Num::Starting) > 0) return Bit::Starting;
  return 0;
}

uint32_t QelGroupStatusTable::decideBasicStatus() const {
  const uint32_t uMembers = members();
  if (uMembers == 0) return Bit::Unknown;
  const uint32_t uActive = active();
  const uint32_t uInactive = inactive();
  const uint32_t uUp = count(Num::Available) + count(Num::WasAvailable);
  if (uActive == uMembers) {
    if (uint32_t u = decideActive()) return u;
    return count(Num::Stopping) > 0 ? Bit::Stopping : Bit::Problem;
  }
  if (uInactive == uMembers) {
    if (count(Num::HardDown) > 0) return Bit::HardDown;
    if (count(Num::SysGone) > 0) return Bit::SysGone;
    if (count(Num::Unknown) > 0) return Bit::Unknown;
    if (count(Num::StandBy) > 0) return Bit::StandBy;
    if (count(Num::SoftDown) > 0) return Bit::SoftDown;
    // Reached when the inactive members are all Null.
    return Bit::HardDown;
  }
  // True when every inactive member is StandBy, and also when none is inactive. One Available and
  // one StandBy therefore count as Available.
  const bool fStandByRest = uInactive == count(Num::StandBy);
  if (count(Num::Problem) > 0) return Bit::Problem;
  if (uActive == count(Num::WasAvailable) && fStandByRest) return Bit::WasAvailable;
  if (uActive == uUp && fStandByRest) return Bit::Available;
  if (uActive == uUp + count(Num::Degraded) && fStandByRest) return Bit::Degraded;
  if (count(Num::Starting) > 0) return Bit::Starting;
  if (count(Num::Stopping) > 0) return Bit::Stopping;
  // Some members are up and others are still SoftDown: one Available and one SoftDown give 2 == 1
  // + 0 + 1 + 0, so Starting. One Available and one HardDown fall through to Problem.
  if (uMembers == uUp + count(Num::Degraded) + count(Num::SoftDown) + count(Num::StandBy)) return Bit::Starting;
  return Bit::Problem;
}

QelGroupStatusTable::VorlaOutcome QelGroupStatusTable::decideVorlaStatus(bool fDesiredOnline) const {
  VorlaOutcome o{Bit::Unknown, false, false, false};
  const uint32_t uMembers = members();
  if (uMembers == 0) return o;
  const uint32_t uActive = active();
  const uint32_t uInactive = inactive();
  const uint32_t uInhibited = count(Num::Inhibited);
  const uint32_t uUp = count(Num::Available) + count(Num::WasAvailable);
  // Every stopping member stops by plan while the group is wanted online.
  const bool fPlannedStopping = count(Num::Stopping) == count(Num::IntStopping) && fDesiredOnline;
  // The uActive > 0 part keeps a wholly inhibited group out of this branch; it is settled as
  // SoftDown further down.
  if (uActive == uMembers || (uActive + uInhibited == uMembers && uActive > 0)) {
    if (uint32_t u = decideActive()) {
      o.uStatus = u;
    } else if (count(Num::Stopping) > 0) {
      o.uStatus = Bit::Stopping;
      // fPlannedStopping is also true when both of its counts are 0, so it has a meaning only
      // under a check that something is Stopping.
      o.fPlannedStop = o.fIntentionallyStopping = fPlannedStopping;
    } else {
      o.uStatus = Bit::Problem;
    }
    return o;
  }
  if (uInactive == uMembers || uInactive + uInhibited == uMembers) {
    if (count(Num::HardDown) > 0) {
      o.uStatus = Bit::HardDown;
      o.fNotStartable = true;
    } else if (count(Num::SysGone) > 0) {
      o.uStatus = Bit::SysGone;
    } else if (count(Num::Unknown) > 0) {
      o.uStatus = Bit::Unknown;
    } else if (count(Num::StandBy) > 0) {
      o.uStatus = Bit::StandBy;
    } else if (count(Num::SoftDown) > 0) {
      o.uStatus = Bit::SoftDown;
      // With two SoftDown members, both must also be counted as IntSoftDown; a count of one leaves
      // the flag false.
      o.fPlannedStop = count(Num::SoftDown) == count(Num::IntSoftDown) && fDesiredOnline;
    } else if (uInhibited == uMembers) {
      o.uStatus = Bit::SoftDown;
    } else {
      // What is left here is at least one Null member, possibly beside inhibited ones.
      o.uStatus = Bit::HardDown;
      o.fNotStartable = true;
    }
    return o;
  }
  const bool fStandByRest = uInactive == count(Num::StandBy);
  // Partly up, partly down reads as Starting or Stopping depending on what the group is wanted to
  // be, whereas the basic rules answer Starting.
  const uint32_t uOnTheWay = fDesiredOnline ? Bit::Starting : Bit::Stopping;
  if (count(Num::Problem) > 0) {
    o.uStatus = Bit::Problem;
  } else if (uActive == count(Num::WasAvailable) && fStandByRest) {
    o.uStatus = Bit::WasAvailable;
  } else if (uActive == uUp && fStandByRest) {
    o.uStatus = Bit::Available;
  } else if (uActive == uUp + count(Num::Degraded) && fStandByRest) {
    o.uStatus = Bit::Degraded;
  } else if (count(Num::Starting) > 0) {
    o.uStatus = Bit::Starting;
  } else if (count(Num::Stopping) > 0) {
    o.uStatus = Bit::Stopping;
    // In a mixed group fIntentionallyStopping stays false even when the stop is planned.
    o.fPlannedStop = fPlannedStopping;
  } else if (uMembers == uUp + count(Num::Degraded) + count(Num::SoftDown) + count(Num::StandBy)) {
    o.uStatus = uOnTheWay;
  } else if (uActive == uUp + count(Num::Starting) + count(Num::Degraded) &&
             uInactive == count(Num::Unknown) + count(Num::StandBy) + count(Num::SoftDown)) {
    // Unlike the rule before, this one admits Unknown members and, as it does not compare with
    // uMembers, inhibited ones too. One Available and one Unknown end here, while the basic rules
    // call that Problem.
    o.uStatus = uOnTheWay;
  } else {
    o.uStatus = Bit::Problem;
  }
  return o;
}
