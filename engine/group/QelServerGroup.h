// QelServerGroup: a move group that keeps several members available at once
// (nature "Server"). Its policy sets an availability target (how many members
// to select and start) and a satisfactory target (how many available members
// make the group Available), each with an adjustment that raises or lowers
// it for a while. Every evaluation turns them and the member count into the
// move group's adjusted targets; the rest is the move group's.
//
// Targets: 0 all members (the satisfactory target: the adjusted availability
// target); n > 0 that many; n < 0 the member count (adjusted availability
// target) plus n, at least 1; kNone no member. An evaluation may cut an
// adjustment back so the target stays within the members; the cut is kept
// and saved with the next update.
//
// Abstract: the concrete instance class supplies the factory and the
// persistent update.
#pragma once

#include "group/QelMoveGroup.h"

class QelServerGroup : public QelMoveGroup {
 public:
  typedef QelPersistentRecord::ServerGroup PersistentDescriptor;
  // The target that selects no member.
  static constexpr int32_t kNone = -2147483647;

  QelServerGroup() : iv_nAvailTarget(0), iv_nAvailTargetAdj(0), iv_nSatisTarget(0), iv_nSatisTargetAdj(0) {}
  // The satisfactory settings only from images that have them, else 0.
  explicit QelServerGroup(const PersistentDescriptor* pDescriptor);

  // "AVTGT", "AVTGTADJ", "SATTGT", "SATTGTADJ" (numbers, several in one
  // text) after the move group's keys. 1 when taken.
  int setGroupPolicy(const char* szPolicy) override;
  // The move group's rows, then the four settings on the group's row.
  void queryGroupPolicy(Table* pTable) override;
  uint32_t adjustAvailTarget(uint32_t uNumOfMembers, uint32_t uNumActive) override;
  uint32_t adjustSatisTarget(uint32_t uNumActive) override;

  int32_t getAvailTarget() const { return iv_nAvailTarget; }
  int32_t getAvailTargetAdj() const { return iv_nAvailTargetAdj; }
  int32_t getSatisTarget() const { return iv_nSatisTarget; }
  int32_t getSatisTargetAdj() const { return iv_nSatisTargetAdj; }

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  // One target's adjustment against its limit; the adjusted target.
  uint32_t adjustTarget(int32_t nTarget, int32_t& nAdj, uint32_t uLimit, uint32_t uNumActive,
                        QelImmStr::Handle* hReduced, QelImmStr::Handle* hZeroed);

  int32_t iv_nAvailTarget;
  int32_t iv_nAvailTargetAdj;
  int32_t iv_nSatisTarget;
  int32_t iv_nSatisTargetAdj;
};
