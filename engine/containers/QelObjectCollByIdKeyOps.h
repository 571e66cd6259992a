// Key operations of the collections of objects by id: the element is a
// pointer to an object, the key the interned handle of the object's
// identifier (T::getId() then getHandle()). The order is that of the handles'
// addresses, not of the identifiers' texts, so two objects whose identifiers
// are the same interned string have equal keys.
#pragma once

#include <type_traits>
#include <utility>

#include "containers/QelKeySetCompare.h"

template <class T>
class QelObjectCollByIdKeyOps {
  // getKey hands out a reference into the identifier, so both the identifier
  // and its handle must be held by the object, not returned as temporaries.
  using IdRef = decltype(std::declval<T const&>().getId());
  using HandleRef = decltype(std::declval<IdRef>().getHandle());
  static_assert(std::is_lvalue_reference_v<IdRef>, "getId must return a reference");
  static_assert(std::is_lvalue_reference_v<HandleRef>, "getHandle must return a reference");

 public:
  typedef std::remove_cvref_t<HandleRef> Key;  // the interned handle pointer
  typedef T const* Elem;

  // The handle held inside the object's identifier.
  static Key const& getKey(Elem const& pObject) { return pObject->getId().getHandle(); }

  // Negative, 0 or positive as key lies below, at or above the object's handle.
  static int compare(Key const& key, Elem const& pObject) {
    return qelCompareKeys(key, static_cast<Key const&>(pObject->getId().getHandle()));
  }

 private:
  QelObjectCollByIdKeyOps() = delete;
};
