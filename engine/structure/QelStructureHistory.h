// QelStructure::History: the log of one work item, the history messages
// recorded while it ran, in recording order. A message belongs to one
// resource or to none (a global message). The history is keyed by the stamp
// of its first message and a token that keeps apart histories begun in the
// same second; it carries the work item's footprint and, once closed, its
// end stamp.
//
// Each message is held once, in the history's resource history of its
// resource name (QelResource::History; the global messages in the one with
// no name); the record sequence only names resource histories, in
// recording order, one record for each run of messages that went to the
// same one. A resource history's index is its rank of creation in this
// history, so a walk keeps one read position per resource history in a
// plain array.
//
// Histories are owned by the structure's collection (oldest first) and
// saved through their typed store; the destructor takes a history out of the
// structure and lowers the structure's record count by its records.
//
// Selections: a query or clear looks at every resource history (All), at
// the global one only (Global; queries only), or at those whose name is an
// existing resource in a set of resources (Of).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/QelTime.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelSeq.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelResource.h"

class QelStructureHistory : public QelGlobClassPool<QelPart::Structure, QelStructureHistory, 512>::Element,
                            public QelPersistentInstance<QelStructureHistory> {
 public:
  class Record;
  typedef QelPersistentRecord::StructureHistory PersistentDescriptor;
  typedef QelSeqFor<QelStructureHistory, Record> CollOfRecords;

  // Table scope codes of the three layouts.
  enum Scope : uint32_t { scopeResource = 0x80000601u, scopeWorkitem = 0x80000602u, scopeSequence = 0x80000603u };
  // The token that names the open history.
  static constexpr uint32_t kOpenHistoryToken = 0xFFFFFFFFu;

  // Begin stamp, then token (unsigned).
  class Key {
   public:
    Key() : iv_uToken(0) {}
    Key(const QelTime::Stamp& tmBeg, uint32_t uToken) : iv_tmBeg(tmBeg), iv_uToken(uToken) {}
    Key(uint32_t uDate, uint32_t uTime, uint32_t uToken) : iv_tmBeg(uDate, uTime), iv_uToken(uToken) {}
    uint32_t getDate() const { return iv_tmBeg.getDate(); }
    uint32_t getTime() const { return iv_tmBeg.getTime(); }
    uint32_t getToken() const { return iv_uToken; }
    const QelTime::Stamp& getStamp() const { return iv_tmBeg; }
    // -1, 0 or 1 as this key lies below, at or above the other.
    int operator-(const Key& other) const {
      if (int n = qelCompareKeys(getDate(), other.getDate())) return n;
      if (int n = qelCompareKeys(getTime(), other.getTime())) return n;
      return qelCompareKeys(iv_uToken, other.iv_uToken);
    }
    bool operator<(const Key& other) const { return (*this - other) < 0; }
    bool operator>=(const Key& other) const { return (*this - other) >= 0; }
    Key& operator++() {
      ++iv_uToken;
      return *this;
    }

   private:
    QelTime::Stamp iv_tmBeg;
    uint32_t iv_uToken;
  };

  // What a query or clear looks at.
  class Selection {
   public:
    static Selection all() { return Selection(kAll, nullptr); }
    static Selection global() { return Selection(kGlobal, nullptr); }
    static Selection of(const QelResource::ResourceSet* pSet) { return Selection(kSet, pSet); }
    bool isAll() const { return iv_kind == kAll; }
    bool isGlobal() const { return iv_kind == kGlobal; }
    const QelResource::ResourceSet* getSet() const { return iv_kind == kSet ? iv_pSet : nullptr; }
    // Whether the resource history counts: every one for All; the one of
    // the global messages for Global; for a set, one whose name is an
    // existing resource in the set.
    bool includes(const QelResource::History* pResourceHistory) const;

   private:
    enum Kind { kAll, kGlobal, kSet };
    Selection(Kind kind, const QelResource::ResourceSet* pSet) : iv_kind(kind), iv_pSet(pSet) {}
    Kind iv_kind;
    const QelResource::ResourceSet* iv_pSet;
  };

  // The callback of forEachResourceHistoryMsg: the history's token, begin
  // date and time, end date and time, footprint (null for none), the
  // message, and the caller's data; 0 stops the walk.
  typedef QelResource::ForEachHistoryMsgFunc ForEachMsgFunc;

  // Restores histories from their records.
  class Factory {
   public:
    // A history from the record, handed to the structure
    // (addOrReplaceHistory), which deletes one of the same key.
    static QelStructureHistory* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelStructureHistory*) = nullptr;
  };

  // An open history of the key with the footprint (null: none).
  QelStructureHistory(const Key& key, QelImmStr::Handle* hFootprint);
  // A saved history with its records; each record counts in the structure.
  explicit QelStructureHistory(const PersistentDescriptor* pDescriptor);
  // Deletes the records and resource histories, lowers the structure's
  // record count by the records, and leaves the structure.
  ~QelStructureHistory() override;
  QelStructureHistory(const QelStructureHistory&) = delete;
  QelStructureHistory& operator=(const QelStructureHistory&) = delete;

  const Key& getKey() const { return iv_key; }
  uint32_t getToken() const { return iv_key.getToken(); }
  uint32_t getBegDate() const { return iv_key.getDate(); }
  uint32_t getBegTime() const { return iv_key.getTime(); }
  uint32_t getEndDate() const { return iv_tmEnd.getDate(); }
  uint32_t getEndTime() const { return iv_tmEnd.getTime(); }
  const QelImmStr& getFootprint() const { return iv_strFootprint; }
  // The messages recorded (not the runs of the record sequence).
  uint32_t numberOfRecords() const { return iv_uNumOfRecords; }
  const CollOfRecords& getRecords() const { return iv_collOfRecords; }
  // The resource history of the name (null: the global one), or null.
  QelResource::History* locateResourceHistory(QelImmStr::Handle* hResourceId) const;

  // Appends the message (one use taken) to the resource history of the
  // name, made when missing, and counts the record in the structure.
  void add(QelImmStr::Handle* hResourceId, QelImmStr::Handle* hMessage);
  // Interned in the structure's dictionary; null or "" clears it.
  void setFootprint(const char* szFootprint);
  // The end stamp: the current GMT.
  void recordEnd();
  void recordEnd(const QelTime::Stamp& tmEnd) { iv_tmEnd = tmEnd; }
  // The token in lower-case hexadecimal, then the begin date and time words
  // in eight hexadecimal digits each.
  void buildId(std::string& strId) const;

  // The history in the layout that the table's scope names (none for
  // another scope).
  void query(QelDataVector::OutMsg::Table* pTable, const Selection& selection) const;
  // A row of token, begin and end stamps and footprint.
  void queryAttributes(QelDataVector::OutMsg::Table* pTable) const;
  // One row, then a block per included message in recording order with its
  // resource name; with a set selection, the row only once a message is
  // included.
  void queryWorkitemRecords(QelDataVector::OutMsg::Table* pTable, const Selection& selection) const;
  // Per included resource history a row with its name and a block per
  // message.
  void queryResourceRecords(QelDataVector::OutMsg::Table* pTable, const Selection& selection) const;

  // Calls func for each message of the resource histories whose name gives
  // the resource (null: the global messages and those of resources that no
  // longer exist); 0 when func stopped the walk, else 1.
  int forEachResourceHistoryMsg(const QelResource* pResource, ForEachMsgFunc func, void* pData) const;
  // Deletes the history unless a set is given and none of its resource
  // histories names an existing resource in the set; 1 when deleted.
  int clear(const Selection& selection);

  // Deletes the records, first to last (the structure's count follows).
  void cleanupRecords();
  // Deletes the resource histories; with fDiscarded each existing resource
  // among them first gets "history/discarded" = 1 with the text buildId,
  // a blank and the footprint.
  void cleanupResourceHistories(int fDiscarded);

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  friend class QelStaticSetup;  // lists the collection's size classes

  class ResourceHistoryKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef QelResource::History* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  typedef QelGlobPoolPtrKeySet<ResourceHistoryKeyOps, QelPart::Structure, 16, 4, 64, 8> CollOfResourceHistories;

  Key iv_key;
  QelTime::Stamp iv_tmEnd;
  QelImmStr iv_strFootprint;
  CollOfRecords iv_collOfRecords;
  CollOfResourceHistories iv_collOfResourceHistories;
  // The resource history that add() used last (runs of messages go to one).
  QelResource::History* iv_pLastResourceHistory = nullptr;
  // The resource histories by their indexes.
  std::vector<QelResource::History*> iv_resourceHistoriesByIndex;
  // Messages in the record sequence's runs.
  uint32_t iv_uNumOfRecords = 0;
};

// One entry of the recording order: a run of messages that went one after
// another to the resource history of an index.
class QelStructureHistory::Record : public QelGlobClassPool<QelPart::Structure, QelStructureHistory::Record, 512>::Element,
                                    public QelSeqFor<QelStructureHistory, QelStructureHistory::Record>::Element {
 public:
  // A run of one message.
  explicit Record(uint32_t uIndex) : iv_uIndex(uIndex), iv_uCount(1) {}
  uint32_t getIndex() const { return iv_uIndex; }
  uint32_t getCount() const { return iv_uCount; }
  // Whether the run can take no more messages; takes one more.
  bool isFull() const { return iv_uCount == UINT32_MAX; }
  void addOne() { ++iv_uCount; }
  Record* getNext() const { return getSeqNextElement(); }

 private:
  uint32_t iv_uIndex;
  uint32_t iv_uCount;
};
