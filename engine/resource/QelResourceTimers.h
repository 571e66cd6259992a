// QelResource::Timer: a named policy timer that runs on any number of
// resources, one timeout (QelResource::Timer::Timeout) per resource.
//
// A timeout holds a start stamp and an expiry stamp (GMT) and stands in the
// structure's timeout queue, in its timer's collection (keyed by resource)
// and in its resource's collection (keyed by timer) together: it enters all
// three when it starts and leaves all three when it is deleted. At expiry
// it queues the timer's action (slot 1) for its resource; a permanent
// timer's timeout then re-arms from the delay variable, any other is
// deleted.
//
// The expiry comes from a delay or a stop date and time, read from the
// variables of the variable resource (the resource the timer names, else the
// one it runs on) or given to startOn, optionally in the local time of a
// time reference. A timer that names a variable resource which does not
// exist is broken and waits for the resource by name.
//
// Layering: the timer owns a structure action and its timeouts are
// structure timeouts; this header reaches up to structure/QelTrigger.h and
// structure/QelTimeout.h for them.
#pragma once

#include <stdint.h>

#include <string>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "dvect/qeldvect.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelResource.h"
#include "resource/QelVariable.h"
#include "structure/QelTimeout.h"
#include "structure/QelTrigger.h"

class QelResource::Timer : public QelGlobClassPool<QelPart::Structure, QelResource::Timer, 64>::Element,
                           public QelVariable::Dependent,
                           public QelTrigger::Action::Owner,
                           public QelPersistentInstance<QelResource::Timer>,
                           public QelConfigFor<QelPart::Structure>::Object {
 public:
  typedef QelResource::TimerTimeout Timeout;
  class Factory;
  typedef QelPersistentRecord::ResourceTimer PersistentDescriptor;

  enum Modifiers : uint32_t { modPermanent = 1, modOverrideEnabled = 2, modALL = 3 };
  // The first start value: the modes; any other value is an expiry date word.
  enum StartMode : uint32_t { startDelayVariable = 0, startStopVariables = 1, startDelay = 2 };

  // The timer's running timeouts, by resource (identity).
  class TimeoutKeyOps {
   public:
    typedef QelResource* Key;
    typedef Timeout* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, getKey(e)); }
  };
  typedef QelGlobPoolPtrKeySet<TimeoutKeyOps, QelPart::Structure, 128, 32, 32, 8> CollOfTimeouts;

  // Columns of the timers' queries.
  enum QueryColumn : uint32_t {
    colResourceId = 0x1011,
    colTimerId = 0x13011,
    colDescription = 0x13021,
    colActionId = 0x13031,
    colDelayVariableId = 0x13041,
    colStopDateVariableId = 0x13051,
    colStopTimeVariableId = 0x13061,
    colTimeRefVariableId = 0x13071,
    colVariableResourceId = 0x13081,
    colModifiers = 0x13090,
    colBroken = 0x130a0,
    colSourceId = 0x11011,
    colStartDate = 0x130b0,
    colStartTime = 0x130c0,
    colExpiryDate = 0x130d0,
    colExpiryTime = 0x130e0,
    colTimeRefId = 0x15011
  };

  // A timer of the id owned by the update source; the names are interned
  // handles (null for none), the action may be missing while its id is set.
  Timer(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription, QelImmStr::Handle* hDelayVariableId,
        QelImmStr::Handle* hStopDateVariableId, QelImmStr::Handle* hStopTimeVariableId,
        QelImmStr::Handle* hTimeRefVariableId, QelImmStr::Handle* hVariableResourceId, uint32_t uModifiers,
        QelTrigger::Action* pAction, QelImmStr::Handle* hActionId, QelResource* pVariableResource);
  // A saved timer; its variable resource and action are looked up by name.
  explicit Timer(const PersistentDescriptor* pDescriptor);
  // Deletes its timeouts, leaves its variable resource and the structure.
  ~Timer() override;

  // Variable resource.
  void breakDependency(QelResource* pResource) override;
  void restoreDependency(QelResource* pResource) override;
  using QelTrigger::Action::Owner::breakDependency;
  using QelTrigger::Action::Owner::restoreDependency;
  // Values are read when a timeout is set up, not when they change.
  void variableChanged(QelVariable::ChangeDescriptor*) override {}

  // Configuration and saving.
  const QelImmStr& getActionOwnerId() const override { return iv_strId; }
  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  // Modifiers 0, no description, no variables, no action; running timeouts
  // stay.
  void setDefaultConfigState() override;
  void handlePersistentUpdate() override { QelPersistentInstance<Timer>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  // The five variable ids and the variable resource (null when missing).
  void setVariables(QelImmStr::Handle* hDelayVariableId, QelImmStr::Handle* hStopDateVariableId,
                    QelImmStr::Handle* hStopTimeVariableId, QelImmStr::Handle* hTimeRefVariableId,
                    QelImmStr::Handle* hVariableResourceId, QelResource* pVariableResource);
  // Action slot 1.
  void setAction(QelTrigger::Action* pAction, QelImmStr::Handle* hActionId) {
    QelTrigger::Action::Owner::setAction(1, pAction, hActionId);
  }
  void resetAction() { QelTrigger::Action::Owner::resetAction(1); }
  QelTrigger::Action* getAction() const { return QelTrigger::Action::Owner::getAction(1); }
  const QelImmStr& getActionId() const { return QelTrigger::Action::Owner::getActionId(1); }

  void setModifiers(uint32_t uModifiers) { iv_uModifiers = uModifiers; }
  uint32_t getModifiers() const { return iv_uModifiers; }
  bool isPermanent() const { return (iv_uModifiers & modPermanent) != 0; }
  bool isOverrideEnabled() const { return (iv_uModifiers & modOverrideEnabled) != 0; }
  void setDescription(QelImmStr::Handle* hDescription) { iv_strDescription.setHandle(hDescription); }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getDelayVariableId() const { return iv_strDelayVariableId; }
  const QelImmStr& getStopDateVariableId() const { return iv_strStopDateVariableId; }
  const QelImmStr& getStopTimeVariableId() const { return iv_strStopTimeVariableId; }
  const QelImmStr& getTimeRefVariableId() const { return iv_strTimeRefVariableId; }
  const QelImmStr& getResourceId() const { return iv_strVariableResourceId; }
  QelResource* getVariableResource() const { return iv_pResource; }

  // Names a variable resource that does not exist.
  bool isBroken() const { return !iv_strVariableResourceId.isNull() && iv_pResource == nullptr; }
  // Broken, for a start that reads variables.
  bool isBrokenForStart(uint32_t uFirst, uint32_t /*uSecond*/) const {
    return isBroken() && (uFirst == startDelayVariable || uFirst == startStopVariables);
  }

  // Timeouts.
  //
  // The running timeout on the resource, or null.
  Timeout* locateTimeout(QelResource* pResource) const;
  // A restored timeout: one on the same resource is deleted first.
  void addOrReplaceTimeout(Timeout* pTimeout);
  // Takes the timeout out of the collection; 1 when it was there.
  int removeTimeout(Timeout* pTimeout);
  // Deletes every running timeout.
  void cleanupTimeouts();
  uint32_t getNumberOfTimeouts() const { return iv_collOfTimeouts.numberOfElements(); }
  // Computes the interval and the time reference of the timeout from the
  // start values (the mode, or an expiry date and time) on the resource;
  // 0 when it cannot (broken, or a time reference not found), 1 otherwise.
  int setupTimeout(QelTimeout& timeout, uint32_t uFirst, uint32_t uSecond, QelTime::Ref* pTimeRef,
                   QelResource* pResource);
  // Starts the timer on the resource, or restarts it when it runs there and
  // override is enabled. 1 when a timeout was set up; 0 when one runs and
  // may not be restarted, or when the set-up failed (nothing changes).
  int startOn(QelResource* pResource, uint32_t uFirst, uint32_t uSecond, QelTime::Ref* pTimeRef);
  // Deletes the running timeout on the resource; 0 when none ran.
  int stopOn(QelResource* pResource);

  // Queries.
  //
  // The timer's columns into the current row.
  void queryInfo(QelDataVector::OutMsg::Table* pTable) const;
  // A row, then a block per running timeout.
  void query(QelDataVector::OutMsg::Table* pTable) const;
  // A row, then the blocks of the timeouts on the table's qualifiers.
  void queryQualified(QelDataVector::OutMsg::Table* pTable) const;

  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

 private:
  friend class QelResource::TimerTimeout;
  // Registers with the variable resource, or waits for it by name.
  void setupResourceDependency(QelResource* pResource);
  void cleanupResourceDependency();
  // A return code of the running work item (traced without one).
  static void report(const char* szOperation, QelDataVector::RetCodeReason nReason, const std::string& strText);

  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
  // Names of the variables read, and of the resource they are read from.
  QelImmStr iv_strDelayVariableId;
  QelImmStr iv_strStopDateVariableId;
  QelImmStr iv_strStopTimeVariableId;
  QelImmStr iv_strTimeRefVariableId;
  QelImmStr iv_strVariableResourceId;
  uint32_t iv_uModifiers;
  QelResource* iv_pResource;  // the variable resource while it exists
  CollOfTimeouts iv_collOfTimeouts;
};

class QelResource::Timer::Factory : public QelConfig::Object::Factory {
 public:
  explicit Factory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("Timer", pDictionary, &cv_pFactory) {}
  void deleteConfigObject(QelConfig::Object* pObject) override { delete static_cast<Timer*>(pObject); }
  // Rebuilds a saved timer and hands it to the structure.
  static Timer* restoreObject(const PersistentDescriptor* pDescriptor);
  static constexpr void (*completeRestoreMethod)(Timer*) = nullptr;
};

class QelResource::TimerTimeout : public QelTimeout, public QelPersistentInstance<QelResource::TimerTimeout> {
 public:
  typedef QelPersistentRecord::TimerTimeout PersistentDescriptor;
  class Factory {
   public:
    // Rebuilds a saved timeout and queues it again; one whose timer or
    // resource is gone is traced and dropped.
    static TimerTimeout* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(TimerTimeout*) = nullptr;
  };

  // The interval and time reference as set up, for the timer on the
  // resource; queued as changed in its store.
  typedef QelResource::Timer Timer;
  TimerTimeout(Timer* pTimer, const QelTimeout& timeout, QelResource* pResource);
  // A saved timeout: its timer and resource are looked up (null when gone).
  explicit TimerTimeout(const PersistentDescriptor* pDescriptor);
  // Leaves the timer, the resource and the structure's queue.
  ~TimerTimeout() override;
  TimerTimeout(const TimerTimeout&) = delete;
  TimerTimeout& operator=(const TimerTimeout&) = delete;

  // Queues the action for the resource; a permanent timer re-arms.
  void processTimeout() override;

  Timer* getTimer() const { return iv_pTimer; }
  QelResource* const& getResource() const { return iv_pResource; }
  Timer* const& getTimerKey() const { return iv_pTimer; }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  // A block keyed by the resource id, with the stamps and the reference.
  void query(QelDataVector::OutMsg::Table* pTable) const;
  // The timeout's columns into the current block.
  void queryStamps(QelDataVector::OutMsg::Table* pTable) const;

 private:
  Timer* iv_pTimer;
  QelResource* iv_pResource;
};

inline QelResource::Timer::TimeoutKeyOps::Key const& QelResource::Timer::TimeoutKeyOps::getKey(Elem const& e) {
  return e->getResource();
}

// A resource's timeouts, by timer (identity).
class QelResource::TimeoutCollKeyOps {
 public:
  typedef Timer* Key;
  typedef Timer::Timeout* Elem;
  static Key const& getKey(Elem const& e) { return e->getTimerKey(); }
  static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getTimerKey()); }
};
class QelResource::CollOfTimeouts
    : public QelGlobClassPool<QelPart::Structure, QelResource::CollOfTimeouts, 512>::Element,
      public QelGlobPoolPtrKeySet<TimeoutCollKeyOps, QelPart::Structure, 256, 128, 8, 4> {};
