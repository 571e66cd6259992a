// QelTrigger: so far the actions that the structure's owners run.
//
// QelTrigger::Action is a named, runnable unit (every global procedure of
// the structure is one). QelTrigger::Action::Owner refers to up to two
// actions by id, one per slot: slot 1 the setup, satisfied or expiry
// action, slot 0 the cleanup or unsatisfied action.
//
// A slot is empty while its id is null, bound while it has an action, and
// broken while it has an id but no action. Invariants: a bound slot's action
// holds the owner in its set of the same slot; every id of a broken slot has
// exactly one broken-dependency record (id, owner) in the structure, also
// when both slots name it. When the action goes, its owners' slots turn
// broken; when a procedure of the id is added, the structure restores them.
#ifndef ENGINE_STRUCTURE_QELTRIGGER_H
#define ENGINE_STRUCTURE_QELTRIGGER_H

#include "containers/QelImmStr.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrSet.h"
#include "resource/QelDependencies.h"

class QelStaticSetup;

class QelTrigger {
 public:
  class Action;
};

class QelTrigger::Action {
 public:
  class Owner;

  // An action of the id (one use taken), without owners.
  explicit Action(QelImmStr::Handle* hId);
  // Every bound owner slot turns broken.
  virtual ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  void setActionId(QelImmStr::Handle* hId) { iv_strId.setHandle(hId); }
  const QelImmStr& getActionId() const { return iv_strId; }

  // Adds the owner to the slot's set (made on first use) unless present.
  void registerOwner(int nSlot, Owner* pOwner);
  // 1 when the owner was in the slot's set; the set goes when emptied.
  int unregisterOwner(int nSlot, Owner* pOwner);
  // Tells every owner of the slot that the action goes (slot 0, then 1).
  void breakDependencies(int nSlot);
  void breakDependencies();
  // Whether the owner is registered on the slot.
  bool hasOwner(int nSlot, const Owner* pOwner) const;

 private:
  friend class QelStaticSetup;  // lists the sets' size classes
  typedef QelGlobPoolPtrSet<Owner*, QelPart::Structure, 64, 16, 8, 4> CollOfOwners;

  QelImmStr iv_strId;
  // Owners per slot; a slot without owners has no set.
  CollOfOwners* iv_pCollOfActionOwners[2] = {nullptr, nullptr};
};

class QelTrigger::Action::Owner : public QelDependentOn<QelTrigger::Action> {
 public:
  Owner() = default;
  // Unregisters from the bound actions and drops the broken records.
  virtual ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // The owner's id, as queries name it.
  virtual const QelImmStr& getActionOwnerId() const = 0;

  // Binds the slot (0 or 1) to the action (or none) of the id; the id the
  // slot holds already changes nothing. A missing action is awaited.
  void setAction(int nSlot, Action* pAction, QelImmStr::Handle* hId);
  void resetAction(int nSlot) { setAction(nSlot, nullptr, nullptr); }
  Action* getAction(int nSlot) const { return iv_pAction[nSlot]; }
  const QelImmStr& getActionId(int nSlot) const { return iv_strActionId[nSlot]; }
  int hasBrokenAction(int nSlot) const {
    return iv_pAction[nSlot] == nullptr && !iv_strActionId[nSlot].isNull() ? 1 : 0;
  }
  int hasBrokenActions() const { return hasBrokenAction(0) | hasBrokenAction(1); }

  // The slot's action goes: the slot turns broken and awaits its id.
  void breakDependency(int nSlot);
  void breakDependency(Action*) override {}
  // An action of an id some slot names exists: every such slot binds it.
  void restoreDependency(Action* pAction) override;

 private:
  Action* iv_pAction[2] = {nullptr, nullptr};
  QelImmStr iv_strActionId[2];
};

#endif
