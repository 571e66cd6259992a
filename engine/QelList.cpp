#include "QelList.h"

QelList::Element::~Element() {
  if (iv_pList != nullptr) iv_pList->remove(this);
}

void QelList::Element::addBefore(Element* e) {
  if (e == this) return;  // already in place
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  QelList* list = iv_pList;
  e->iv_pPrev = iv_pPrev;
  if (iv_pPrev == nullptr)
    list->iv_pHead = e;
  else
    iv_pPrev->iv_pNext = e;
  iv_pPrev = e;
  e->iv_pNext = this;
  e->iv_pList = list;
  ++list->iv_uNumOfElems;
}

void QelList::Element::addAfter(Element* e) {
  if (e == this) return;  // already in place
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  QelList* list = iv_pList;
  e->iv_pNext = iv_pNext;
  if (iv_pNext == nullptr)
    list->iv_pTail = e;
  else
    iv_pNext->iv_pPrev = e;
  iv_pNext = e;
  e->iv_pPrev = this;
  e->iv_pList = list;
  ++list->iv_uNumOfElems;
}

void QelList::addToEmpty(Element* e) {
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  e->iv_pList = this;
  e->iv_pPrev = nullptr;
  e->iv_pNext = nullptr;
  iv_pHead = e;
  iv_pTail = e;
  iv_uNumOfElems = 1;
}

void QelList::addAsFirst(Element* e) {
  if (iv_pHead == nullptr)
    addToEmpty(e);
  else
    iv_pHead->addBefore(e);
}

void QelList::addAsLast(Element* e) {
  if (iv_pTail == nullptr)
    addToEmpty(e);
  else
    iv_pTail->addAfter(e);
}

bool QelList::remove(Element* e) {
  if (e->iv_pList != this) return false;
  if (e->iv_pPrev != nullptr)
    e->iv_pPrev->iv_pNext = e->iv_pNext;
  else
    iv_pHead = e->iv_pNext;
  if (e->iv_pNext != nullptr)
    e->iv_pNext->iv_pPrev = e->iv_pPrev;
  else
    iv_pTail = e->iv_pPrev;
  e->iv_pNext = nullptr;
  e->iv_pPrev = nullptr;
  e->iv_pList = nullptr;
  --iv_uNumOfElems;
  return true;
}

void QelList::removeAll() {
  while (iv_uNumOfElems != 0) remove(iv_pHead);
}
