// QelStructure: the resource structure of the engine. This holds the part of
// it that the data vectors ask about: whether a global procedure runs.
//
// While a global procedure runs, the text operands of its table descriptors
// stand for texts interned in the structure's dictionary; otherwise they are
// plain texts of the work item's own dictionary.
#ifndef ENGINE_QELSTRUCTURE_H
#define ENGINE_QELSTRUCTURE_H

class QelStructure {
 public:
  class Procedure;

  // Marks a global procedure as running for the object's lifetime; runs nest.
  class GlobalProcedureRun {
   public:
    GlobalProcedureRun() { ++cv_uGlobalProcedureDepth; }
    ~GlobalProcedureRun() { --cv_uGlobalProcedureDepth; }
    GlobalProcedureRun(const GlobalProcedureRun&) = delete;
    GlobalProcedureRun& operator=(const GlobalProcedureRun&) = delete;
  };

  // Nonzero while the structure runs a global procedure.
  static int isRunningGlobalProcedure() { return cv_uGlobalProcedureDepth != 0; }

 private:
  // Global procedures running, innermost last.
  static unsigned int cv_uGlobalProcedureDepth;
};

#endif
