// QelGlobPartFor<P>: the global memory partition of kind P (QelPart::Structure,
// QelPart::Admin, QelPart::Schedule).
//
// Its class-wide current names the partition's live dictionary of interned
// texts, or null while there is none: the partition's global dictionary
// (QelGlobDictionary<P>) registers itself here when it is built and clears
// the slot when it is destroyed. Collections and directories of the partition
// take their blocks from P's pools, which exist while P's allocator does.
#ifndef QEL_GLOB_PART_FOR_H
#define QEL_GLOB_PART_FOR_H

#include "QelImmStr.h"

template <class P>
class QelGlobPartFor {
 public:
  // P's live dictionary, or null.
  static QelImmStr::Dictionary* current;

 private:
  QelGlobPartFor() = delete;
};

template <class P>
QelImmStr::Dictionary* QelGlobPartFor<P>::current = nullptr;

#endif
