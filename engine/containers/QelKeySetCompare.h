// Three-way comparison of two keys for the key-operations classes.
//
// Keys are compared by value, never by subtracting them: a difference of two
// addresses or 32-bit words does not give the right sign for every pair, and a
// difference of unrelated pointers is undefined. Pointers are ordered by the
// total order of std::less, except pointers to objects that order by their
// issue numbers (QelIssuedKey): those order by that number, so that the order of the
// collections keyed by them, and everything that follows from it, does not
// depend on where the allocator put the objects.
#pragma once

#include <stdint.h>

#include <functional>
#include <type_traits>

// The number issued to an object when it was made: each object made gets a
// number above every earlier one, for the whole process (one 64-bit count,
// never reused).
class QelIssueNumber {
 public:
  uint64_t keyIssue() const { return iv_uIssue; }

 protected:
  QelIssueNumber();
  QelIssueNumber(const QelIssueNumber&) = delete;
  QelIssueNumber& operator=(const QelIssueNumber&) = delete;
  ~QelIssueNumber() = default;
  // Takes the number another object was issued: an object made in its
  // stead sorts where it would have.
  void takeIssueNumberOf(const QelIssueNumber& other) { iv_uIssue = other.iv_uIssue; }

 private:
  uint64_t iv_uIssue;
};

// Base of objects whose pointers order by their issue numbers in every
// collection. Such a collection reads the key's object, so a key must be an
// object that still lives (a pointer set that is searched with pointers to
// deleted objects keeps the address order).
class QelIssuedKey : public QelIssueNumber {
 protected:
  QelIssuedKey() = default;
};

namespace qel_key_detail {
template <class T>
constexpr bool issuedPointer() {
  if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_class_v<P>) return std::is_base_of_v<QelIssuedKey, P>;
  }
  return false;
}
}  // namespace qel_key_detail

// Negative when a orders before b, 0 when they are equal, positive after. A
// null pointer orders before every object.
template <class T>
inline int qelCompareKeys(T const& a, T const& b) {
  if constexpr (qel_key_detail::issuedPointer<T>()) {
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    const QelIssuedKey* pA = a;
    const QelIssuedKey* pB = b;  // both live: see QelIssuedKey
    return pA->keyIssue() < pB->keyIssue() ? -1 : 1;
  } else {
    std::less<T> less;
    return static_cast<int>(less(b, a)) - static_cast<int>(less(a, b));
  }
}
