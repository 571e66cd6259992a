// The engine's load-time set-up. Before the host's first call, static
// initialisation registers every size class of the four memory partitions
// and every block size of the persistent storage, registers the entry stores
// of the three global dictionaries as the storage's first stores, and builds
// the class-wide objects that need construction. No partition, structure or
// storage is created at load: they are built later from these lists, which
// are read and never changed afterwards.
//
// The set-up lives in one object file that every partition refers to (through
// confirm), so that a program linking the engine's static library gets the
// whole set-up as soon as it builds a partition.
#ifndef QEL_STATIC_SETUP_H
#define QEL_STATIC_SETUP_H

class QelStaticSetup {
 public:
  // Storage slots of the dictionaries' entry stores, restored before all
  // others so that names exist before the objects that refer to them.
  enum DictionaryStoreSlot { ADMIN_DICTIONARY_SLOT = 0, STRUCTURE_DICTIONARY_SLOT = 1, SCHEDULE_DICTIONARY_SLOT = 2 };

  // Whether every size class and block size of the set-up's tables stands in
  // its list and the dictionary stores are registered.
  static bool isComplete();
  // Called by every partition before it reads its list: checks isComplete in
  // debug builds.
  static void confirm();

  QelStaticSetup() = delete;
};

#endif
