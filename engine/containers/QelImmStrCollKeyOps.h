// QelImmStrCollKeyOps<E>: key operations of the dictionaries' entry sets. The
// key is a text key, the element a pointer to an entry (which is its own
// key). Texts order by length first and by their bytes as unsigned second, so
// most comparisons end at the cached lengths.
#pragma once

#include <string.h>

#include "containers/QelImmStr.h"

template <class E>
class QelImmStrCollKeyOps {
 public:
  typedef QelImmStr::String Key;
  typedef E* Elem;

  static const Key& getKey(Elem const& entry) { return *entry; }
  // -1, 0 or 1 as key orders before, with or after the entry's text.
  static int compare(const Key& key, Elem const& entry) {
    const unsigned int uLength = key.getTextLength();
    const unsigned int uOther = entry->getTextLength();
    if (uLength != uOther) return uLength < uOther ? -1 : 1;
    const int nResult = memcmp(static_cast<const char*>(key.getText()),
                               static_cast<const char*>(entry->getText()), uLength);
    return (nResult > 0) - (nResult < 0);
  }
};
