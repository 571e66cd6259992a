// QelStructure: the resource structure, the one owner of the engine's model.
//
// So far its time services (the time references by name and the pending
// timeouts in the order of expiry) and the mark of a running global
// procedure, which decides how data-vector texts are read. The structure is
// its own partition (its first base), so every member is gone before the
// partition's pools and dictionary. QelStructure::current names the one
// structure of the process while it exists; time references reach the
// structure only through it.
//
// Neither collection owns its elements' memory, except that destroying the
// structure deletes the time references it still holds (they live in its
// partition). Timeouts belong to their owners, who add and remove them.
#ifndef ENGINE_QELSTRUCTURE_H
#define ENGINE_QELSTRUCTURE_H

#include <stdint.h>

#include "base/IBoolean.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "structure/QelTimeRef.h"
#include "structure/QelTimeout.h"

class QelStructure : public QelPart::Structure {
 public:
  class Procedure;

  // Time references ordered by name (handle identity).
  class TimeRefCollKeyOps {
   public:
    typedef QelImmStr Key;
    typedef QelTime::Ref* Elem;
    static Key const& getKey(Elem const& e) { return e->getId(); }
    static int compare(Key const& k, Elem const& e) {
      return qelCompareKeys(k.getHandle(), e->getId().getHandle());
    }
  };
  // Pending timeouts, latest expiry first (QelTimeout::operator- reversed),
  // so the earliest is the last element.
  class TimeoutCollKeyOps {
   public:
    typedef QelTimeout Key;
    typedef QelTimeout* Elem;
    static Key const& getKey(Elem const& e) { return *e; }
    static int compare(Key const& k, Elem const& e) { return *e - k; }
  };

  // Marks a global procedure as running for the object's lifetime; runs nest.
  // While one runs, the text operands of table descriptors stand for texts
  // interned in the structure's dictionary; otherwise they are plain texts of
  // the work item's own dictionary.
  class GlobalProcedureRun {
   public:
    GlobalProcedureRun() { ++cv_uGlobalProcedureDepth; }
    ~GlobalProcedureRun() { --cv_uGlobalProcedureDepth; }
    GlobalProcedureRun(const GlobalProcedureRun&) = delete;
    GlobalProcedureRun& operator=(const GlobalProcedureRun&) = delete;
  };

  // Nonzero while the structure runs a global procedure.
  static int isRunningGlobalProcedure() { return cv_uGlobalProcedureDepth != 0; }

  // The live structure, or null.
  static QelStructure* current;

  // Deletes the live structure if there is one and creates a new one.
  static void createInstance();
  // Deletes the live structure if there is one.
  static void destroyInstance();

  QelStructure(const QelStructure&) = delete;
  QelStructure& operator=(const QelStructure&) = delete;

  // Time references.
  //
  // The reference of the name, or null.
  QelTime::Ref* locateTimeRef(QelImmStr::Handle* hId) const;
  // Takes the reference out of the collection when it is the one held under
  // its name (a namesake never added leaves the held one); nothing else.
  void removeTimeRef(QelTime::Ref* pRef);
  // Adds the reference; one of the same name is deleted first, after the
  // timeouts bound to the name were re-based from its offset to the new one.
  void addOrReplaceTimeRef(QelTime::Ref* pRef);

  // Timeouts.
  //
  // Adds a pending timeout (not already pending).
  void addTimeout(QelTimeout* pTimeout);
  // Takes a pending timeout out; false when it was not pending.
  bool removeTimeout(QelTimeout* pTimeout);
  // The pending timeout that expires first, or null.
  QelTimeout* getEarliestTimeout() const;
  // Moves every pending timeout bound to the name from the old offset's
  // local time to the new one's, keeps them in order, and marks the
  // timeouts for the next evaluation cycle.
  void adjustTimeouts(QelImmStr::Handle* hId, uint32_t uOldOffset, uint32_t uNewOffset);
  // Whether the timeouts are to be looked at in the next evaluation cycle.
  IBoolean areTimeoutsMarkedForEvaluation() const { return iv_fEvaluateTimeouts; }

 private:
  friend class QelStaticSetup;  // lists the collections' size classes

  QelStructure();
  ~QelStructure() override;

  // Nodes of both collections come from this partition.
  typedef QelGlobPoolPtrKeySet<TimeRefCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeRefs;
  typedef QelGlobPoolPtrKeySet<TimeoutCollKeyOps, QelPart::Structure, 64, 16, 64, 8> CollOfTimeouts;

  // Global procedures running, innermost last.
  static unsigned int cv_uGlobalProcedureDepth;

  CollOfTimeRefs iv_collOfTimeRefs;
  CollOfTimeouts iv_collOfTimeouts;
  IBoolean iv_fEvaluateTimeouts;
};

#endif
