// The memory partitions of the engine. QelPart only scopes the four partition
// classes, which name the partitions as template arguments of the pool
// allocators, class pools and collections: Structure, Admin and Schedule are
// global partitions (one live instance each at most), Request is the request
// partition, whose allocator publishes its table of allocation records
// through the class-wide pointer kept here.
#ifndef QEL_PART_H
#define QEL_PART_H

#include "QelMemAlloc.h"

class QelPart {
 public:
  class Structure;
  class Admin;
  class Schedule;
  class Request;
};

class QelPart::Request {
 public:
  // The table of allocation records the live request allocator installed,
  // or null while none is installed.
  static QelMemAlloc::AllocInfo* getThrdAllocInfo() { return s_pThrdAllocInfo; }
  // The allocator's install hook: publishes pThrdAllocInfo (or null).
  static void setThrdAllocInfo(QelMemAlloc::AllocInfo* pThrdAllocInfo) { s_pThrdAllocInfo = pThrdAllocInfo; }

 private:
  static QelMemAlloc::AllocInfo* s_pThrdAllocInfo;
};

#endif
