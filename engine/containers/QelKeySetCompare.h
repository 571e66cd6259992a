// Three-way comparison of two keys for the key-operations classes.
//
// Keys are compared by value, never by subtracting them: a difference of two
// addresses or 32-bit words does not give the right sign for every pair, and a
// difference of unrelated pointers is undefined. Pointers are ordered by the
// total order of std::less.
#ifndef QEL_KEY_SET_COMPARE_H
#define QEL_KEY_SET_COMPARE_H

#include <functional>

// Negative when a orders before b, 0 when they are equal, positive after.
template <class T>
inline int qelCompareKeys(T const& a, T const& b) {
  std::less<T> less;
  return static_cast<int>(less(b, a)) - static_cast<int>(less(a, b));
}

#endif
