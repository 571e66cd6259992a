// Sequences: intrusive singly linked chains with a head, a tail and a count,
// for records that are only appended, walked from the front and dropped from
// the front.
//
// QelSeq is the untyped core; QelSeqFor<Owner, Record> gives each sequence
// kind its own typed link. A record holds no pointer back to its sequence, so
// a sequence cannot tell whether it holds a record: a record given to an add
// must not be null nor in any sequence of its kind. A sequence never owns its
// records; destroying it forgets them and leaves them untouched.
//
// Invariants: head, tail and count are all null/zero or all set together;
// following the next links from the head reaches the tail after count - 1
// steps, and the tail's next link is null.
#pragma once

#include <cstdint>

class QelSeq {
 public:
  // The link embedded in every record.
  class Element {
   public:
    Element() = default;
    // A copy is a new, unlinked record.
    Element(const Element&) {}
    // Assignment keeps this record's place.
    Element& operator=(const Element&) { return *this; }

    // The next record, or null at the tail.
    Element* getSeqNextElement() const { return iv_pNext; }

   private:
    friend class QelSeq;

    Element* iv_pNext = nullptr;
  };

  // An empty sequence.
  QelSeq() = default;
  QelSeq(const QelSeq&) = delete;
  QelSeq& operator=(const QelSeq&) = delete;
  ~QelSeq() { removeAll(); }

  uint32_t numberOfElements() const { return iv_uNumOfElems; }
  bool isEmpty() const { return iv_uNumOfElems == 0; }

  // Links r as the new tail.
  void add(Element* r) { addAsLast(r); }
  void addAsLast(Element* r) {
    if (iv_pTail == nullptr)
      iv_pHead = r;
    else
      iv_pTail->iv_pNext = r;
    iv_pTail = r;
    r->iv_pNext = nullptr;
    ++iv_uNumOfElems;
  }
  // Links r as the new head.
  void addAsFirst(Element* r) {
    if (iv_pHead == nullptr) {
      iv_pTail = r;
      r->iv_pNext = nullptr;
    } else {
      r->iv_pNext = iv_pHead;
    }
    iv_pHead = r;
    ++iv_uNumOfElems;
  }

  // Head or tail, null when empty.
  Element* getFirstElement() const { return iv_pHead; }
  Element* getLastElement() const { return iv_pTail; }

  // Unlinks the head, leaving the record itself untouched (its next link
  // keeps its value); false, and no change, when empty.
  bool removeFirst() {
    if (iv_pHead == nullptr) return false;
    if (iv_pHead == iv_pTail)
      iv_pHead = iv_pTail = nullptr;
    else
      iv_pHead = iv_pHead->iv_pNext;
    --iv_uNumOfElems;
    return true;
  }
  // Forgets every record; the records are not touched.
  void removeAll() {
    iv_pHead = iv_pTail = nullptr;
    iv_uNumOfElems = 0;
  }

 private:
  Element* iv_pHead = nullptr;
  Element* iv_pTail = nullptr;
  uint32_t iv_uNumOfElems = 0;
};

// A typed sequence of one kind: Record derives publicly from
// QelSeqFor<Owner, Record>::Element. Owner only makes the link type distinct.
template <class Owner, class Record>
class QelSeqFor : private QelSeq {
 public:
  // The link of this sequence kind.
  class Element : private QelSeq::Element {
   public:
    Element() = default;
    // The next record, or null.
    Record* getSeqNextElement() const { return rec(QelSeq::Element::getSeqNextElement()); }

   private:
    friend class QelSeqFor;
  };

  QelSeqFor() = default;

  uint32_t numberOfElements() const { return QelSeq::numberOfElements(); }
  bool isEmpty() const { return QelSeq::isEmpty(); }

  void add(Record* r) { QelSeq::add(link(r)); }
  void addAsFirst(Record* r) { QelSeq::addAsFirst(link(r)); }
  void addAsLast(Record* r) { QelSeq::addAsLast(link(r)); }

  Record* getFirstElement() const { return rec(QelSeq::getFirstElement()); }
  Record* getLastElement() const { return rec(QelSeq::getLastElement()); }

  bool removeFirst() { return QelSeq::removeFirst(); }
  void removeAll() { QelSeq::removeAll(); }

 private:
  // Record pointer to its link of this kind and back; null stays null.
  static QelSeq::Element* link(Record* r) { return static_cast<Element*>(r); }
  static Record* rec(QelSeq::Element* l) { return static_cast<Record*>(static_cast<Element*>(l)); }
};
