// Qel_ZANDU: the engine object. Its base brings up the p-code preprocessor,
// executive and dumper, then the global structures of the engine (the
// administration structure, then the resource structure, with usage tracking
// switched on for the resource structure's dictionary) and takes them down
// again in reverse; the engine object itself owns the request
// partition, which holds the transient data of every work item and lives as
// long as the engine object.
//
// Members are built in declaration order and destroyed in reverse, so the
// request partition goes before the structures of the base. Before either
// goes (and before a re-initialisation), a pending configuration read is
// thrown away: its parts' messages hold texts and procedures of both the
// request partition and the Structure partition.
#ifndef QEL_ZANDU_H
#define QEL_ZANDU_H

#include "memory/QelPart.h"

class Qel_ZANDU_Base {
 public:
  // Sets up the p-code preprocessor, executive and dumper, creates the
  // administration structure, then the resource structure, then switches
  // usage tracking on for the Structure partition's dictionary.
  Qel_ZANDU_Base();
  Qel_ZANDU_Base(const Qel_ZANDU_Base&) = delete;
  Qel_ZANDU_Base& operator=(const Qel_ZANDU_Base&) = delete;

 protected:
  // Destroys the resource structure, then the administration structure,
  // then the dumper, the executive and the preprocessor.
  ~Qel_ZANDU_Base();
};

class Qel_ZANDU : public Qel_ZANDU_Base {
 public:
  // The base's structures, then the request partition.
  Qel_ZANDU();
  Qel_ZANDU(const Qel_ZANDU&) = delete;
  Qel_ZANDU& operator=(const Qel_ZANDU&) = delete;
  // Throws a pending configuration read away (nothing saved), then the
  // request partition goes, then the base's structures.
  ~Qel_ZANDU();

  // Throws a pending configuration read away, recreates the resource
  // structure, then the administration structure, and switches usage
  // tracking on for the new Structure partition's dictionary.
  void reinit();

  // The request partition that every work item uses.
  QelPart::Request& getRequestPart() { return iv_requestPart; }

 private:
  QelPart::Request iv_requestPart;
};

#endif
