// QelGlobPartFor<P>: the live global partition of kind P, as far as the
// configuration layer reaches it: the dictionary of interned texts that the
// partition registers in the class-wide current (null while none lives).
#ifndef ENGINE_QELGLOBPART_H
#define ENGINE_QELGLOBPART_H

#include "QelImmStr.h"

template <class P>
class QelGlobPartFor {
 public:
  // The dictionary of P's live partition, or null.
  static inline QelImmStr::Dictionary* current = nullptr;
};

#endif
