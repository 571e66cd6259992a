/*
 * Turns the two stored targets and their adjustments into the numbers the move group works with,
 * and takes, shows and saves those four settings. Policy text is offered to the base class first
 * and then parsed here as a whole. During an evaluation both public adjust methods go through one
 * helper, which may rewrite the stored adjustment. The satisfactory target is limited by
 * iv_uAdjAvailTarget, so the availability side has to be settled before it.
 */
#include "group/QelServerGroup.h"

#include <string>

#include "persistent/QelPersistentConvention.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

typedef QelPersistentRecord::ServerGroup Record;

// Two's-complement addition on 32 bits, defined for every operand.
int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// A target read against the count it is relative to.
int32_t baseTarget(int32_t nTarget, uint32_t uCount) {
  if (nTarget == 0) return static_cast<int32_t>(uCount);
  // This test has to precede the negative branch: kNone is itself negative, and with an ordinary
  // count the clamp there would turn it into 1.
  if (nTarget == QelServerGroup::kNone) return 0;
  if (nTarget < 0) {
    int32_t t = wrapAdd(nTarget, static_cast<int32_t>(uCount));
    // With 5 members, -2 gives 3, while -7 gives -2 and is raised to 1.
    return t <= 0 ? 1 : t;
  }
  return nTarget;
}

std::string setting(const char* szKey, int32_t n) {
  // The unsigned cast shows a negative setting as its 32-bit pattern: -1 appears as 4294967295.
  return std::string(szKey) + " = " + std::to_string(static_cast<uint32_t>(n));
}

}  // namespace

QelServerGroup::QelServerGroup(const PersistentDescriptor* pDescriptor)
    : QelMoveGroup(pDescriptor),
      iv_nAvailTarget(pDescriptor->nAvailTarget),
      iv_nAvailTargetAdj(pDescriptor->nAvailTargetAdj),
      iv_nSatisTarget(QelPersistent::appendedField(pDescriptor->nSatisTarget, Record::kLastVersionWithoutSatisTarget)),
      iv_nSatisTargetAdj(
          QelPersistent::appendedField(pDescriptor->nSatisTargetAdj, Record::kLastVersionWithoutSatisTarget)) {}

int QelServerGroup::setGroupPolicy(const char* szPolicy) {
  if (QelMoveGroup::setGroupPolicy(szPolicy) != 0) return 1;
  Settings settings;
  if (!splitSettings(szPolicy, settings)) return 0;
  // All keys are checked before the first assignment, so one unknown key refuses the text and
  // leaves the four fields unchanged.
  for (const auto& [strKey, strValue] : settings)
    if (strKey != "AVTGT" && strKey != "AVTGTADJ" && strKey != "SATTGT" && strKey != "SATTGTADJ") return 0;
  for (const auto& [strKey, strValue] : settings) {
    int32_t n = toNumber(strValue.c_str());
    // With target 3 and adjustment 2, a new target of 4 leaves adjustment 1, the sum staying 5.
    // The old target is needed for this, so it is overwritten last. An adjustment of 0 stays 0.
    if (strKey == "AVTGT") {
      // Target plus adjustment stays what it was.
      if (iv_nAvailTargetAdj != 0) iv_nAvailTargetAdj = clampToInt32(int64_t{iv_nAvailTargetAdj} + iv_nAvailTarget - n);
      iv_nAvailTarget = n;
    } else if (strKey == "AVTGTADJ") {
      iv_nAvailTargetAdj = n;
    } else if (strKey == "SATTGT") {
      if (iv_nSatisTargetAdj != 0) iv_nSatisTargetAdj = clampToInt32(int64_t{iv_nSatisTargetAdj} + iv_nSatisTarget - n);
      iv_nSatisTarget = n;
    } else {
      iv_nSatisTargetAdj = n;
    }
  }
  policyChanged();
  return 1;
}

uint32_t QelServerGroup::adjustTarget(int32_t nTarget, int32_t& nAdj, uint32_t uLimit, uint32_t uNumActive,
                                      QelImmStr::Handle* hReduced, QelImmStr::Handle* hZeroed) {
  int32_t t = baseTarget(nTarget, uLimit);
  // With limit 5, target 4 and adjustment 3 the sum 7 is too high: 5 active members cut the
  // adjustment to 1, 4 active cut it to 0. A sum that wraps negative reads as a huge unsigned
  // number and is cut as well.
  if (nAdj > 0 && static_cast<uint32_t>(wrapAdd(nAdj, t)) > uLimit) {
    nAdj = static_cast<uint32_t>(t) < uNumActive ? wrapSub(static_cast<int32_t>(uNumActive), t) : 0;
    QelStructure::current->recordHistory(getId().getHandle(), hReduced, 1, 2, 0);
  }
  // Target 2 with adjustment -3 would fall to -1; dropping the adjustment returns 2 rather than 0.
  if (nAdj < 0 && t >= 0 && wrapAdd(nAdj, t) < 0) {
    nAdj = 0;
    QelStructure::current->recordHistory(getId().getHandle(), hZeroed, 1, 2, 0);
  }
  t = wrapAdd(t, nAdj);
  if (t < 0) return 0;
  return static_cast<uint32_t>(t) > uLimit ? uLimit : static_cast<uint32_t>(t);
}

uint32_t QelServerGroup::adjustAvailTarget(uint32_t uNumOfMembers, uint32_t uNumActive) {
  typedef QelLogic::History H;
  return adjustTarget(iv_nAvailTarget, iv_nAvailTargetAdj, uNumOfMembers, uNumActive,
                      H::AvailTgtAdjReduced::cv_hMessage, H::AvailTgtAdjZeroed::cv_hMessage);
}

uint32_t QelServerGroup::adjustSatisTarget(uint32_t uNumActive) {
  typedef QelLogic::History H;
  return adjustTarget(iv_nSatisTarget, iv_nSatisTargetAdj, iv_uAdjAvailTarget, uNumActive,
                      H::SatisTgtAdjReduced::cv_hMessage, H::SatisTgtAdjZeroed::cv_hMessage);
}

void QelServerGroup::queryGroupPolicy(Table* pTable) {
  QelMoveGroup::queryGroupPolicy(pTable);
  const std::string texts[] = {setting("AVTGT", iv_nAvailTarget), setting("AVTGTADJ", iv_nAvailTargetAdj),
                               setting("SATTGT", iv_nSatisTarget), setting("SATTGTADJ", iv_nSatisTargetAdj)};
  for (const std::string& s : texts) {
    pTable->addBlock(0, nullptr);
    pTable->setData(colPolicy, nullptr, s.c_str());
  }
}

void QelServerGroup::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelMoveGroup::setupPersistentDescriptor(pDescriptor);
  pDescriptor->nAvailTarget = iv_nAvailTarget;
  pDescriptor->nAvailTargetAdj = iv_nAvailTargetAdj;
  pDescriptor->nSatisTarget = iv_nSatisTarget;
  pDescriptor->nSatisTargetAdj = iv_nSatisTargetAdj;
}
