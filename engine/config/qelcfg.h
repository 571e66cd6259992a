// Configuration bookkeeping: where every configured thing came from, so that
// a new configuration can replace an old one object by object.
//
//  - QelConfig::Object: anything a configuration creates; it belongs to at
//    most one source and sits in one of that source's two lists.
//  - QelConfig::Source: a named group of objects that runs update
//    transactions. During a complete update the objects declared again are
//    collected in the updated list; at completion the others are deleted.
//  - QelConfig::Part: the unit read from one part file; it owns the sources
//    that a complete update attached to it while its procedure ran.
//  - QelConfigFor<P>: the scheme bound to global partition P (Structure or
//    Schedule); its Owner keeps every source of the partition.
//  - QelConfig::Manager: reads a configuration set in two steps (read, then
//    apply or cancel) and keeps the applied parts.
//
// Ownership: an owner owns all sources of its partition, a part the sources
// attached to it, a source its objects; objects and sources are deleted only
// through their factories. Single-threaded: the host serialises every call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "base/IString.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "containers/QelObjectCollByIdKeyOps.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "memory/QelPoolPtrKeySet.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"

class QelConfig {
 public:
  enum UpdateMode : uint32_t { NoUpdate = 0, PartialUpdate = 1, CompleteUpdate = 2 };

  class Object;
  class Source;
  class Part;
  class PartData;
  class PartMessage;
  class WorkItem;
  class ContextWorkItem;
  class PartInpMsg;
  class Manager;

  typedef QelDataVector::OutMsg::Table Table;

  // Columns of the configuration query tables.
  enum QueryColumn : unsigned int {
    colSourceId = 0x11011,
    colSourcePartId = 0x11021,
    colSourceUpdateMode = 0x11030,
    colObjectId = 0x11041,
    colObjectNatureId = 0x11051,
    colObjectWasUpdated = 0x11060,
    colInfoKind = 0x11070,
    colInfoText = 0x11081
  };
  // Kinds of the rows of the configuration information table.
  enum InfoKind : unsigned int { infoSetName = 1, infoLevel = 2, infoVersion = 3, infoPart = 4 };
};

// ---------------------------------------------------------------------------
// Objects.

class QelConfig::Object : public QelListFor<QelConfig::Source, QelConfig::Object>::Element {
 public:
  // Head of every configuration object's saved record: the owning source
  // (0 for none) and 1 when the object is in the source's updated list.
  typedef QelPersistentRecord::ConfigObject PersistentDescriptor;

  // One instance per concrete object class, registered in a class-wide
  // pointer for its lifetime.
  class Factory {
   public:
    // Interns szId in pDictionary and stores this in *ppFactory.
    Factory(const char* szId, QelImmStr::Dictionary* pDictionary, Factory** ppFactory);
    // Sets the class-wide pointer back to null.
    virtual ~Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Deletes the object.
    virtual void deleteConfigObject(Object* pObject) = 0;
    // The interned nature id.
    const QelImmStr& getId() const { return iv_strId; }

   private:
    QelImmStr iv_strId;
    Factory** iv_pFactory;
  };

  // Belongs to pSource (may be null), which adds it.
  explicit Object(Source* pSource);
  // Belongs to pSource (may be null), in its updated list when fWasUpdated.
  Object(Source* pSource, int fWasUpdated);
  // Leaves its source.
  ~Object() override;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes the object's id text into strId.
  virtual void getConfigObjectId(IString& strId) const = 0;
  virtual Factory* getConfigObjectFactory() const = 0;
  // Queues the object in its store as changed.
  virtual void handlePersistentUpdate() = 0;
  // Resets configurable state before the configuration declares it again.
  virtual void setDefaultConfigState() = 0;

  // The interned id of the object's factory.
  const QelImmStr& getNatureId() const { return getConfigObjectFactory()->getId(); }
  Source* getConfigSource() const { return iv_pConfigSource; }
  // Moves the object to pSource (may be null); nothing for the present one.
  void setConfigSource(Source* pSource);
  // The configuration declares the object again for pSource: re-added (or
  // moved), reset to its defaults and queued for saving.
  void performConfigUpdate(Source* pSource);

 private:
  friend class QelConfig::Source;
  Source* iv_pConfigSource;
};

// ---------------------------------------------------------------------------
// Sources.

class QelConfig::Source : public QelListFor<QelConfig::Part, QelConfig::Source>::Element {
 public:
  // Saved record shared by both partitions' sources: the id in the
  // partition's dictionary, the UpdateMode and the owning part (0 for none).
  typedef QelPersistentRecord::ConfigSource PersistentDescriptor;

  class Factory {
   public:
    // Deletes the source; nothing in the base.
    virtual void deleteConfigSource(Source* pSource);

   protected:
    ~Factory() = default;
  };

  typedef QelListFor<QelConfig::Source, QelConfig::Object> ObjectList;

  // Id hId (one more reference), mode NoUpdate, joining pPart when given.
  Source(QelImmStr::Handle* hId, Part* pPart);
  // Leaves its part, deletes its current, then its updated objects.
  ~Source() override;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  virtual Factory* getConfigSourceFactory() const = 0;
  virtual void handlePersistentUpdate() = 0;

  // Appends o to the updated list during a complete update, else to the
  // current list; nothing when it is already there.
  void add(Object* o);
  // Appends o to the updated list when fWasUpdated, else to the current one.
  void add(Object* o, int fWasUpdated);
  // Takes o out of either list and clears its source; false when o was in
  // neither.
  bool remove(Object* o);
  // Opens a transaction; unless fNoConfigPartChange the source leaves its part.
  void prepareUpdate(UpdateMode updateMode, int fNoConfigPartChange);
  // Ends the open transaction (a complete one deletes what was not declared
  // again and attaches the source to the part being applied).
  void completeUpdate();
  void performConfigUpdate(Object* o) { add(o); }
  // Whether o is in the updated list.
  bool wasUpdated(const Object* o) const { return iv_pCollOfUpdatedObjects->contains(o); }
  // Deletes every object of the current list through its factory.
  void deleteCurrentObjects() { deleteObjects(*iv_pCollOfCurrentObjects); }

  // A row of the source: its id, its part's id (with a part) and its mode.
  void query(Table* pTable) const;
  // The row, then a block per object: current ones first, then updated ones.
  void queryObjects(Table* pTable) const;

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  const QelImmStr& getId() const { return iv_strId; }
  Part* getConfigPart() const { return iv_pConfigPart; }
  UpdateMode getUpdateMode() const { return iv_updateMode; }
  const ObjectList& currentObjects() const { return *iv_pCollOfCurrentObjects; }
  const ObjectList& updatedObjects() const { return *iv_pCollOfUpdatedObjects; }

 private:
  friend class QelConfig::Part;
  static void deleteObjects(ObjectList& list);
  void setConfigPart(Part* pPart);

  QelImmStr iv_strId;
  UpdateMode iv_updateMode;
  Part* iv_pConfigPart;
  // The two lists; toggle t names slot t current and slot 1 - t updated.
  int32_t iv_nCollToggle;
  ObjectList* iv_pCollOfCurrentObjects;
  ObjectList* iv_pCollOfUpdatedObjects;
  ObjectList iv_arrCollOfObjects[2];
};

// ---------------------------------------------------------------------------
// Part data and messages.

// The bytes of one part file, shared by whatever still refers to them: the
// part, its preprocessed message and anything the part's processing left
// referring into the code (structure procedures). Freed at the last release.
class QelConfig::PartData {
 public:
  // Takes over pData (from malloc) of uLength bytes; one reference.
  PartData(void* pData, uint32_t uLength) : iv_pData(pData), iv_uLength(uLength), iv_uRefs(1) {}
  PartData(const PartData&) = delete;
  PartData& operator=(const PartData&) = delete;

  void* getData() const { return iv_pData; }
  uint32_t getLength() const { return iv_uLength; }
  uint32_t getRefs() const { return iv_uRefs; }
  // One more reference; returns this.
  PartData* acquire() {
    ++iv_uRefs;
    return this;
  }
  // One reference less; the data and this object go at the last.
  void release();

 private:
  ~PartData();
  void* iv_pData;
  uint32_t iv_uLength;
  uint32_t iv_uRefs;
};

// A part's data vector as the work item preprocessed it; it holds one
// reference to the part's data. What is behind it belongs to the work item.
class QelConfig::PartMessage {
 public:
  explicit PartMessage(PartData* pData) : iv_pData(pData->acquire()) {}
  virtual ~PartMessage() { iv_pData->release(); }
  PartMessage(const PartMessage&) = delete;
  PartMessage& operator=(const PartMessage&) = delete;

  // The buffer the message was built on.
  PartData* getWorkItemData() const { return iv_pData; }

 private:
  PartData* iv_pData;
};

// What the configuration layer needs of the administration work item that
// drives it: its response, the preprocessing and processing of part data
// vectors by the interpreters, and the evaluation of the structure.
class QelConfig::WorkItem {
 public:
  // The row of the read response table.
  struct ReadResponse {
    const char* szLevel;
    const char* szLocation;
    int fNewPartsFound;
    int fObsoletePartsFound;
    int fNonPartsConfigChange;
  };

  virtual ~WorkItem() = default;

  // Writes a row of the response's return-code table (szDetails may be
  // null) and keeps the worst code.
  virtual void setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                          const char* szDetails) = 0;
  // Keeps the worse of the held code and uRetCode, writing no row.
  virtual void raiseRetCode(unsigned int uRetCode) = 0;
  virtual unsigned int getRetCode() const = 0;
  // Adds the read response table with its one row.
  virtual void addReadResponseTable(const ReadResponse& row) = 0;
  // Record types of part data in the diagnostic recording.
  enum DiagRecordType : unsigned int { RECORD_CONFIG_PART_STRUC = 0, RECORD_CONFIG_PART_SCHED = 1 };
  // Records a part's data in the administration structure's diagnostic
  // recording while it records (nothing here).
  virtual void recordDiagInfo(DiagRecordType, const PartData*) {}
  // Preprocesses the data vector of a part with the interpreter of its type
  // (reports go into the response); the message, or null when invalid.
  virtual PartMessage* preprocessPart(int nPartType, PartData* pData, const char* szPartId) = 0;
  // Runs the part's procedure "MAIN" (without one, the takeover processing)
  // and evaluates the structure; the part's own return code. The message is
  // the work item's afterwards, which deletes it at its end.
  virtual unsigned int processPart(int nPartType, PartMessage* pMessage) = 0;
  // Evaluates the resource structure after a source of a deleted structure
  // part went.
  virtual void evaluateStructure() = 0;
};

// ---------------------------------------------------------------------------
// Parts.

class QelConfig::Part : public QelGlobClassPool<QelPart::Admin, QelConfig::Part, 8>::Element,
                        public QelPersistentInstance<QelConfig::Part>,
                        public QelListFor<QelConfig::Manager, QelConfig::Part>::Element {
 public:
  enum Type : uint32_t { Structure = 0, Schedule = 1 };

  // The id in the Admin dictionary and the Type.
  typedef QelPersistentRecord::ConfigPart PersistentDescriptor;

  struct Factory {
    // Builds the part and hands it to the manager, which files it as applied.
    static Part* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Part*) = nullptr;
  };

  typedef QelListFor<QelConfig::Part, QelConfig::Source> SourceList;

  // A new part: id hId, type, and the preprocessed message (which holds the
  // part's data); queued for saving.
  Part(QelImmStr::Handle* hId, Type type, PartMessage* pInpMsg);
  // A restored part: no message.
  explicit Part(const PersistentDescriptor* pDescriptor);
  // Deletes the message, then its sources, then drops its hold on the data.
  ~Part() override;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  Type getType() const { return iv_type; }
  PartMessage* getInpMsg() const { return iv_pInpMsg; }
  // Replaces the message (null: the part gives it up, it is not freed).
  void setInpMsg(PartMessage* pInpMsg) { iv_pInpMsg = pInpMsg; }
  // The part still holds its message: read, not yet applied.
  bool isNew() const { return iv_pInpMsg != nullptr; }

  void addConfigSource(Source* pSource);
  // false when pSource was not the part's.
  bool removeConfigSource(Source* pSource);
  // Deletes every source through its factory; with a work item and for a
  // structure part, the structure is evaluated after each.
  void cleanupConfigSources(WorkItem* pWorkItem);
  const SourceList& configSources() const { return iv_collOfSources; }

  // Keeps a reference to pData (the part's bytes) until the part goes.
  void holdData(PartData* pData);
  // A row of kind part with the id, then a block per source with its id.
  void query(Table* pTable) const;
  PartData* getData() const { return iv_pData; }

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  QelImmStr iv_strId;
  Type iv_type;
  PartMessage* iv_pInpMsg;
  SourceList iv_collOfSources;
  PartData* iv_pData;
};

// ---------------------------------------------------------------------------
// The scheme bound to one partition.

template <class P>
class QelConfigFor {
 public:
  class Source;
  class Owner;
  class Object;
};

template <class P>
class QelConfigFor<P>::Source : public QelConfig::Source,
                                public QelGlobClassPool<P, typename QelConfigFor<P>::Source, 16>::Element,
                                public QelPersistentInstance<typename QelConfigFor<P>::Source> {
 public:
  class Factory : public QelConfig::Source::Factory {
   public:
    // Builds the source and hands it to the partition's owner.
    static Source* restoreObject(const QelConfig::Source::PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Source*) = nullptr;
    // Deletes the source (nothing for null).
    void deleteConfigSource(QelConfig::Source* pSource) override;
  };
  static Factory cv_factory;

  // A source of the id, with no part.
  explicit Source(QelImmStr::Handle* hId) : QelConfig::Source(hId, nullptr) {}
  // A restored source, its transaction reopened when one was open.
  explicit Source(const QelConfig::Source::PersistentDescriptor* pDescriptor);
  // Leaves the owner's set.
  ~Source() override;

  QelConfig::Source::Factory* getConfigSourceFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override;

 private:
  Source(const QelConfig::Source::PersistentDescriptor* pDescriptor, QelConfig::Part* pPart);
};

template <class P>
class QelConfigFor<P>::Owner {
 public:
  typedef QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<QelConfig::Source>, P, 8, 4, 8, 4> SourceColl;

  // The owner of the partition: the one made last of those that live (the
  // resource structure is one; a test may stand another in front of it).
  static inline Owner* current = nullptr;

  // No sources, no update source; becomes current.
  Owner();
  // Deletes every source; the owner made before it is current again.
  virtual ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // The source of the id, or null; the text is not interned.
  QelConfig::Source* locateConfigSource(const char* szId) const;
  QelConfig::Source* locateConfigSource(QelImmStr::Handle* hId) const;
  // The source of the id, created (with no part) when absent.
  QelConfig::Source* locateOrAddConfigSource(const char* szId);
  QelConfig::Source* locateOrAddConfigSource(QelImmStr::Handle* hId);
  // Inserts a restored source, deleting one of the same id first.
  void addOrReplaceConfigSource(QelConfig::Source* pSource);
  // Takes the source out of the set.
  void removeConfigSource(QelConfig::Source* pSource);
  // Deletes every source through its factory.
  void deleteConfiguration();
  // Completes an open update, then opens one on the source of the id.
  void prepareConfigUpdate(const char* szId, QelConfig::UpdateMode updateMode);
  void prepareConfigUpdate(QelImmStr::Handle* hId, QelConfig::UpdateMode updateMode);
  QelConfig::Source* prepareConfigUpdate(QelConfig::Source* pSource, QelConfig::UpdateMode updateMode,
                                         int fNoConfigPartChange);
  // Completes the open update, if any.
  void completeConfigUpdate();
  // The source whose update is open, or null: the source of new objects.
  QelConfig::Source* getUpdateConfigSource() const { return iv_pUpdateConfigSource; }
  // Replaces the update source without completing or opening anything;
  // answers the previous one.
  QelConfig::Source* setUpdateConfigSource(QelConfig::Source* pSource);

  const SourceColl& configSources() const { return iv_collOfConfigSources; }

  // query (queryObjects) of every source, in the set's order; the resource
  // structure only.
  void queryConfigSources(QelConfig::Table* pTable) const
    requires std::is_same_v<P, QelPart::Structure>;
  void queryConfigObjects(QelConfig::Table* pTable) const
    requires std::is_same_v<P, QelPart::Structure>;

 private:
  friend class QelConfigFor<P>::Source;
  // The owner that was current when this one was made.
  Owner* iv_pPrevious;
  QelConfig::Source* iv_pUpdateConfigSource;
  SourceColl iv_collOfConfigSources;
};

// The objects of the resource structure.
template <>
class QelConfigFor<QelPart::Structure>::Object : public QelConfig::Object {
 public:
  explicit Object(QelConfig::Source* pSource) : QelConfig::Object(pSource) {}
  // A restored object: back in the list of its source it was saved in.
  explicit Object(const QelConfig::Object::PersistentDescriptor* pDescriptor);

  void setupPersistentDescriptor(QelConfig::Object::PersistentDescriptor* pDescriptor) const;

 private:
  static QelConfig::Source* restoredSource(const QelConfig::Object::PersistentDescriptor* pDescriptor);
};

// The members defined out of line are instantiated for both partitions in
// qelcfg_for.cpp. No extern template declaration stands here: with one in
// sight, clang emits no vtables for these classes, not even in the file that
// instantiates them; every user emits them instead, as for any template.

#include "config/qelcfg_manager.h"
