// Key operations of the sets whose element is its own key (pointer sets and
// sets of numbers): ascending by the value, pointers by address.
#pragma once

#include "containers/QelKeySetCompare.h"

template <class T>
class QelSetKeyOps {
 public:
  typedef T Key;
  typedef T Elem;

  // The element is the key.
  static Key const& getKey(Elem const& elem) { return elem; }

  // Negative, 0 or positive as key is lower than, equal to or higher than elem.
  static int compare(Key const& key, Elem const& elem) { return qelCompareKeys(key, elem); }

 private:
  QelSetKeyOps() = delete;
};
