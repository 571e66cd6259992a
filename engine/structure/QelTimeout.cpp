#include "structure/QelTimeout.h"

#include <functional>

#include "structure/QelTimeRef.h"

QelTimeout::QelTimeout(uint32_t uStartDate, uint32_t uStartTime, uint32_t uTimeoutDate,
                       uint32_t uTimeoutTime, const QelTime::Ref* pRef)
    : Interval(uStartDate, uStartTime, uTimeoutDate, uTimeoutTime), iv_pNextTimeout(nullptr) {
  if (pRef != nullptr) setTimeRef(pRef);
}

void QelTimeout::setTimeRef(const QelTime::Ref* pRef) {
  if (pRef == nullptr) {
    iv_strTimeRefId.setToNull();
    return;
  }
  iv_strTimeRefId = pRef->getId();
  subOffsetFromGMT(pRef->getOffsetFromGMT());
}

int QelTimeout::operator-(const QelTimeout& o) const {
  if (iv_tmEnd.getDate() != o.iv_tmEnd.getDate())
    return iv_tmEnd.getDate() < o.iv_tmEnd.getDate() ? -1 : 1;
  if (iv_tmEnd.getTime() != o.iv_tmEnd.getTime())
    return iv_tmEnd.getTime() < o.iv_tmEnd.getTime() ? -1 : 1;
  // Identity breaks the tie; a three-way comparison of the addresses keeps
  // the sign that a difference truncated to int would lose.
  if (this == &o) return 0;
  return std::less<const QelTimeout*>{}(this, &o) ? -1 : 1;
}
