#include "structure/QelStructure.h"

QelStructure* QelStructure::current = nullptr;
unsigned int QelStructure::cv_uGlobalProcedureDepth = 0;

QelStructure::QelStructure() : iv_fEvaluateTimeouts(false) { current = this; }

QelStructure::~QelStructure() {
  // The references live in this partition: delete them while it exists.
  // Each one takes itself out of the collection.
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  while (cursor.setToFirst()) delete cursor.element();
  iv_collOfTimeouts.removeAll();
  current = nullptr;
}

void QelStructure::createInstance() {
  destroyInstance();
  new QelStructure();
}

void QelStructure::destroyInstance() {
  delete current;
  current = nullptr;
}

QelTime::Ref* QelStructure::locateTimeRef(QelImmStr::Handle* hId) const {
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  return iv_collOfTimeRefs.locateElementWithKey(QelImmStr(hId), cursor) ? cursor.element()
                                                                       : nullptr;
}

void QelStructure::removeTimeRef(QelTime::Ref* pRef) {
  // Only the reference itself leaves: a namesake that was never added must
  // not take the registered one with it.
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  if (iv_collOfTimeRefs.locate(pRef, cursor) && cursor.element() == pRef)
    iv_collOfTimeRefs.removeAt(cursor);
}

void QelStructure::addOrReplaceTimeRef(QelTime::Ref* pRef) {
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  if (iv_collOfTimeRefs.locate(pRef, cursor)) {
    QelTime::Ref* pOld = cursor.element();
    if (pOld == pRef) return;
    if (pOld->getOffsetFromGMT() != pRef->getOffsetFromGMT())
      adjustTimeouts(pRef->getId().getHandle(), pOld->getOffsetFromGMT(),
                     pRef->getOffsetFromGMT());
    delete pOld;  // takes itself out of the collection
    iv_collOfTimeRefs.locate(pRef, cursor);
  }
  iv_collOfTimeRefs.addAt(pRef, cursor);
}

void QelStructure::addTimeout(QelTimeout* pTimeout) { iv_collOfTimeouts.add(pTimeout); }

bool QelStructure::removeTimeout(QelTimeout* pTimeout) {
  return iv_collOfTimeouts.remove(pTimeout);
}

QelTimeout* QelStructure::getEarliestTimeout() const {
  CollOfTimeouts::Cursor cursor(iv_collOfTimeouts);
  return cursor.setToLast() ? cursor.element() : nullptr;
}

void QelStructure::adjustTimeouts(QelImmStr::Handle* hId, uint32_t uOldOffset,
                                  uint32_t uNewOffset) {
  // Collect first: moving a timeout changes its place in the collection,
  // which would leave a walking cursor without a position.
  QelTimeout* pChain = nullptr;
  CollOfTimeouts::Cursor cursor(iv_collOfTimeouts);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    QelTimeout* pTimeout = cursor.element();
    if (pTimeout->getTimeRefId().getHandle() != hId) continue;
    pTimeout->setNextTimeout(pChain);
    pChain = pTimeout;
  }
  for (QelTimeout* p = pChain; p != nullptr; p = p->getNextTimeout()) {
    iv_collOfTimeouts.remove(p);
    p->addOffsetFromGMT(uOldOffset);
    p->subOffsetFromGMT(uNewOffset);
    iv_collOfTimeouts.add(p);
  }
  iv_fEvaluateTimeouts = true;
}
