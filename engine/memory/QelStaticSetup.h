// The engine's load-time set-up. Before the host's first call, static
// initialisation registers every size class of the four memory partitions
// and every block size of the persistent storage, registers the entry stores
// of the three global dictionaries as the storage's first stores. Class-wide
// objects that need construction (the text of the null interned string, the
// factory objects) are built by their own sources' static initialisation;
// the set-up names every factory, so that each is linked in and built with
// it. No partition, structure or storage is created at load: they are built
// later from these lists, which are read and never changed afterwards.
//
// The tables name every pooled class and collection node layout of the
// engine by the types they serve, so their sizes follow from the real
// layouts; a class that keeps its collections private makes QelStaticSetup a
// friend. The set-up lives in one object file that every partition refers to
// (through confirm), so that a program linking the engine's static library
// gets the whole set-up as soon as it builds a partition.
#pragma once

#include <cstddef>

#include "memory/QelMemAlloc.h"

class QelStaticSetup {
 public:
  typedef QelMemAlloc::BlockAllocator::Descriptor SizeClass;
  // One partition's table: its size classes, by the classes they serve.
  struct SizeClassTable {
    const SizeClass* const* ppClasses;
    std::size_t uNumOfClasses;
  };

  // Whether every size class and block size of the set-up's tables stands in
  // its list and the dictionary stores are registered.
  static bool isComplete();
  // Called by every partition before it reads its list: checks isComplete in
  // debug builds.
  static void confirm();

  // The tables of the four partitions. A class that several parts of the
  // engine use is one descriptor and stands once in its list.
  static const SizeClassTable cv_structureClasses;
  static const SizeClassTable cv_adminClasses;
  static const SizeClassTable cv_scheduleClasses;
  static const SizeClassTable cv_requestClasses;

  // The class-wide factory objects of the engine, each once.
  struct FactoryTable {
    const void* const* ppFactories;
    std::size_t uNumOfFactories;
  };
  static const FactoryTable cv_factories;

  QelStaticSetup() = delete;

 private:
  // The tables' contents; defined where the classes they name are visible.
  static const SizeClass* const cv_apStructureClasses[];
  static const SizeClass* const cv_apAdminClasses[];
  static const SizeClass* const cv_apScheduleClasses[];
  static const SizeClass* const cv_apRequestClasses[];
  static const void* const cv_apFactories[];
};
