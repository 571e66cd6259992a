// Intrusive doubly linked lists.
//
// The links live inside the elements: a list holds only its two ends and a
// count, and no operation allocates. QelList is the untyped core;
// QelListFor<Owner, Element> gives every list kind its own link type, so one
// class can sit in several lists at once (one link base per kind) and every
// operation is typed.
//
// Invariants: head, tail and count are all null/zero or all set together; an
// element's list pointer names the list whose chain holds it and is null
// exactly when the element is in no list. A list never owns its elements:
// destroying a list unlinks them, destroying an element unlinks it.
//
// Adding an element that is in a list (this one or another of its kind) moves
// it. Adding an element where it already stands (the head as first, the tail
// as last, an element before or after itself) changes nothing. Element
// pointers must not be null; cursor moves other than setToFirst/setToLast and
// removeAt need a cursor that stands on an element.
#pragma once

#include <cstdint>

class QelList {
 public:
  // The link embedded in every element. Its destructor is virtual so that
  // every class carrying a link has a virtual destructor.
  class Element {
   public:
    // An unlinked element.
    Element() = default;
    // A copy is a new, unlinked element: links describe a place, not a value.
    Element(const Element&) {}
    // Assignment keeps this element's place.
    Element& operator=(const Element&) { return *this; }
    // Unlinks the element from the list that holds it.
    virtual ~Element();

    // Links e just before (after) this element, in this element's list,
    // moving e out of any list it was in. This element must be in a list.
    void addBefore(Element* e);
    void addAfter(Element* e);

    // The list holding the element, or null.
    QelList* getList() const { return iv_pList; }
    bool isInList() const { return iv_pList != nullptr; }
    // The neighbours, or null at an end or when unlinked.
    Element* getListPrevElement() const { return iv_pPrev; }
    Element* getListNextElement() const { return iv_pNext; }

   private:
    friend class QelList;

    QelList* iv_pList = nullptr;
    Element* iv_pPrev = nullptr;
    Element* iv_pNext = nullptr;
  };

  // A position in a list; it is not told about changes to the list.
  class Cursor {
   public:
    // A cursor on list that stands on nothing.
    explicit Cursor(const QelList& list) : iv_pList(&list) {}

    // The current element, or null.
    Element* element() const { return iv_pElem; }
    bool isValid() const { return iv_pElem != nullptr; }

    // Each move returns whether the cursor now stands on an element.
    bool setToFirst() { return (iv_pElem = iv_pList->iv_pHead) != nullptr; }
    bool setToLast() { return (iv_pElem = iv_pList->iv_pTail) != nullptr; }
    bool setToNext() { return (iv_pElem = iv_pElem->iv_pNext) != nullptr; }
    bool setToPrev() { return (iv_pElem = iv_pElem->iv_pPrev) != nullptr; }

   private:
    const QelList* iv_pList;
    Element* iv_pElem = nullptr;
  };

  // An empty list.
  QelList() = default;
  QelList(const QelList&) = delete;
  QelList& operator=(const QelList&) = delete;
  // Unlinks every element; the elements stay alive.
  ~QelList() { removeAll(); }

  uint32_t numberOfElements() const { return iv_uNumOfElems; }
  bool isEmpty() const { return iv_uNumOfElems == 0; }

  // Links e as the new tail.
  void add(Element* e) { addAsLast(e); }
  // Links e as the new head (tail), moving it out of any list it was in.
  void addAsFirst(Element* e);
  void addAsLast(Element* e);

  // Whether e is in this list; constant time.
  bool contains(const Element* e) const { return e->iv_pList == this; }

  // Head or tail, null when empty.
  Element* getFirstElement() const { return iv_pHead; }
  Element* getLastElement() const { return iv_pTail; }

  // Unlinks e; false, and no change, when e is not in this list.
  bool remove(Element* e);
  // remove of the cursor's element.
  bool removeAt(const Cursor& cursor) { return remove(cursor.element()); }
  // Unlinks every element.
  void removeAll();

 private:
  // Links e into this empty list.
  void addToEmpty(Element* e);

  Element* iv_pHead = nullptr;
  Element* iv_pTail = nullptr;
  uint32_t iv_uNumOfElems = 0;
};

inline QelList::Element::~Element() {
  if (iv_pList != nullptr) iv_pList->remove(this);
}

inline void QelList::Element::addBefore(Element* e) {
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

inline void QelList::Element::addAfter(Element* e) {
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

inline void QelList::addToEmpty(Element* e) {
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  e->iv_pList = this;
  e->iv_pPrev = nullptr;
  e->iv_pNext = nullptr;
  iv_pHead = e;
  iv_pTail = e;
  iv_uNumOfElems = 1;
}

inline void QelList::addAsFirst(Element* e) {
  if (iv_pHead == nullptr)
    addToEmpty(e);
  else
    iv_pHead->addBefore(e);
}

inline void QelList::addAsLast(Element* e) {
  if (iv_pTail == nullptr)
    addToEmpty(e);
  else
    iv_pTail->addAfter(e);
}

inline bool QelList::remove(Element* e) {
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

inline void QelList::removeAll() {
  while (iv_uNumOfElems != 0) remove(iv_pHead);
}

// A typed list of one kind: Element derives publicly from
// QelListFor<Owner, Element>::Element once for each kind it can join. Owner
// only makes the link type distinct (the holder, or a QelOwner tag).
template <class Owner, class TElement>
class QelListFor : private QelList {
 public:
  // The link of this list kind.
  class Element : private QelList::Element {
   public:
    Element() = default;
    virtual ~Element() = default;

    // Links e just before (after) this element, in this element's list.
    void addBefore(TElement* e) { QelList::Element::addBefore(link(e)); }
    void addAfter(TElement* e) { QelList::Element::addAfter(link(e)); }

    // The holding list, or null.
    QelListFor* getList() const { return static_cast<QelListFor*>(QelList::Element::getList()); }
    bool isInList() const { return QelList::Element::isInList(); }
    // The neighbours, or null.
    TElement* getListPrevElement() const { return elem(QelList::Element::getListPrevElement()); }
    TElement* getListNextElement() const { return elem(QelList::Element::getListNextElement()); }

   private:
    friend class QelListFor;
  };

  // A typed position in a list of this kind.
  class Cursor : private QelList::Cursor {
   public:
    // A cursor on list that stands on nothing.
    explicit Cursor(const QelListFor& list) : QelList::Cursor(list) {}

    // The current element, or null.
    TElement* element() const { return elem(QelList::Cursor::element()); }
    bool isValid() const { return QelList::Cursor::isValid(); }
    // Each move returns whether the cursor now stands on an element.
    bool setToFirst() { return QelList::Cursor::setToFirst(); }
    bool setToLast() { return QelList::Cursor::setToLast(); }
    bool setToNext() { return QelList::Cursor::setToNext(); }
    bool setToPrev() { return QelList::Cursor::setToPrev(); }

   private:
    friend class QelListFor;
  };

  QelListFor() = default;
  ~QelListFor() = default;

  uint32_t numberOfElements() const { return QelList::numberOfElements(); }
  bool isEmpty() const { return QelList::isEmpty(); }

  void add(TElement* e) { QelList::add(link(e)); }
  void addAsFirst(TElement* e) { QelList::addAsFirst(link(e)); }
  void addAsLast(TElement* e) { QelList::addAsLast(link(e)); }
  bool contains(const TElement* e) const { return QelList::contains(link(e)); }

  TElement* getFirstElement() const { return elem(QelList::getFirstElement()); }
  TElement* getLastElement() const { return elem(QelList::getLastElement()); }

  bool remove(TElement* e) { return QelList::remove(link(e)); }
  bool removeAt(const Cursor& cursor) {
    return QelList::removeAt(static_cast<const QelList::Cursor&>(cursor));
  }
  void removeAll() { QelList::removeAll(); }

 private:
  // Element pointer to its link of this kind and back; null stays null.
  static QelList::Element* link(TElement* e) { return static_cast<Element*>(e); }
  static const QelList::Element* link(const TElement* e) { return static_cast<const Element*>(e); }
  static TElement* elem(QelList::Element* l) {
    return static_cast<TElement*>(static_cast<Element*>(l));
  }
};
