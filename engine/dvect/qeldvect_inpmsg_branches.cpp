// Branch bookkeeping: branches wait for their labels, labels resolve the
// branches to them, and the end of a procedure reports what stayed open.
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"

namespace QelDataVector {

InpMsg::BranchDescriptor::~BranchDescriptor() {
  QelListFor<BranchDescriptor, BranchDescriptor>::Cursor cursor(iv_collOfBranchDescriptors);
  while (cursor.setToFirst()) {
    BranchDescriptor* b = cursor.element();
    iv_collOfBranchDescriptors.removeAt(cursor);
    delete b;
  }
}

void InpMsg::resolveBranch(BranchDescriptor* pBranch, BranchDescriptor* pLabel) {
  pBranch->iv_pIP[uBranchTargetOffsetWord] = pLabel->iv_uOffset;
  pBranch->iv_pIP[uBranchTargetNumberWord] = pLabel->iv_uInstruction;
  ++pLabel->iv_uUsage;
  QelListFor<BranchDescriptor, BranchDescriptor>::Cursor cursor(pBranch->iv_collOfBranchDescriptors);
  for (bool more = cursor.setToFirst(); more; more = cursor.setToNext()) resolveBranch(cursor.element(), pLabel);
}

void InpMsg::preprocessBranch(const char* szLabel) {
  if (iv_pCollOfBranchDescriptors == nullptr) {
    iv_pCollOfBranchDescriptors = new BranchColl;
    iv_pCollOfBranchLabelDescriptors = new BranchColl;
  }
  BranchDescriptor* pBranch = new BranchDescriptor(szLabel, iv_pIP, iv_uOffset, iv_uInstruction);
  BranchColl::Cursor cursor(*iv_pCollOfBranchLabelDescriptors);
  if (iv_pCollOfBranchLabelDescriptors->locateElementWithKey(szLabel, cursor)) {
    resolveBranch(pBranch, cursor.element());
    delete pBranch;
    return;
  }
  BranchColl::Cursor waiting(*iv_pCollOfBranchDescriptors);
  if (iv_pCollOfBranchDescriptors->locateElementWithKey(szLabel, waiting)) {
    waiting.element()->iv_collOfBranchDescriptors.add(pBranch);
    return;
  }
  try {
    iv_pCollOfBranchDescriptors->addAt(pBranch, waiting);
  } catch (...) {
    delete pBranch;
    throw;
  }
}

void InpMsg::preprocessBranchLabel(const char* szLabel) {
  if (iv_pCollOfBranchDescriptors == nullptr) {
    iv_pCollOfBranchDescriptors = new BranchColl;
    iv_pCollOfBranchLabelDescriptors = new BranchColl;
  }
  BranchColl::Cursor cursor(*iv_pCollOfBranchLabelDescriptors);
  if (iv_pCollOfBranchLabelDescriptors->locateElementWithKey(szLabel, cursor)) {
    IString text("DUPLICATE BRANCH LABEL: ");
    text += szLabel;
    throw text;
  }
  BranchDescriptor* pLabel = new BranchDescriptor(szLabel, iv_pIP, iv_uOffset, iv_uInstruction);
  try {
    iv_pCollOfBranchLabelDescriptors->addAt(pLabel, cursor);
  } catch (...) {
    delete pLabel;
    throw;
  }
  BranchColl::Cursor waiting(*iv_pCollOfBranchDescriptors);
  if (iv_pCollOfBranchDescriptors->locateElementWithKey(szLabel, waiting)) {
    BranchDescriptor* pBranch = waiting.element();
    iv_pCollOfBranchDescriptors->removeAt(waiting);
    resolveBranch(pBranch, pLabel);
    delete pBranch;
  }
}

bool InpMsg::closeBranches(const char* szProcedureId) {
  if (iv_pCollOfBranchDescriptors == nullptr) return false;
  auto* context = static_cast<QelPCode::Interpreter::Context*>(iv_pContext);
  if (szProcedureId != nullptr && context != nullptr) {
    BranchColl::Cursor labels(*iv_pCollOfBranchLabelDescriptors);
    for (bool more = labels.setToFirst(); more; more = labels.setToNext()) {
      BranchDescriptor* l = labels.element();
      if (l->iv_uUsage == 0)
        context->setRetCode(rcWarning, rsnUnreferencedBranchLabel, l->iv_szLabelId, nullptr, szProcedureId, 0,
                            l->iv_uInstruction, l->iv_pIP);
    }
    BranchColl::Cursor branches(*iv_pCollOfBranchDescriptors);
    for (bool more = branches.setToFirst(); more; more = branches.setToNext()) {
      BranchDescriptor* b = branches.element();
      context->setRetCode(rcInstructionError, rsnBranchLabelNotFound, b->iv_szLabelId, nullptr, szProcedureId, 0,
                          b->iv_uInstruction, b->iv_pIP);
      QelListFor<BranchDescriptor, BranchDescriptor>::Cursor chained(b->iv_collOfBranchDescriptors);
      for (bool next = chained.setToFirst(); next; next = chained.setToNext()) {
        BranchDescriptor* c = chained.element();
        context->setRetCode(rcInstructionError, rsnBranchLabelNotFound, c->iv_szLabelId, nullptr, szProcedureId, 0,
                            c->iv_uInstruction, c->iv_pIP);
      }
    }
  }
  const bool fUnresolved = !iv_pCollOfBranchDescriptors->isEmpty();
  discardBranches();
  return fUnresolved;
}

void InpMsg::discardBranches() {
  for (BranchColl** pp : {&iv_pCollOfBranchDescriptors, &iv_pCollOfBranchLabelDescriptors}) {
    BranchColl* coll = *pp;
    if (coll == nullptr) continue;
    BranchColl::Cursor cursor(*coll);
    while (cursor.setToFirst()) {
      BranchDescriptor* d = cursor.element();
      coll->removeAt(cursor);
      delete d;
    }
    delete coll;
    *pp = nullptr;
  }
}

}  // namespace QelDataVector
