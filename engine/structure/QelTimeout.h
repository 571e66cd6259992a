// QelTimeout: an interval whose end is an expiry time, bound by name to the
// time reference its times were given in.
//
// The stamps are GMT once the timeout is bound to a reference (or when they
// were restored as GMT). The structure keeps its pending timeouts ordered by
// operator-, which looks at the end stamp only and breaks ties by object
// identity, so two distinct timeouts never compare equal. The chain link is
// the structure's scratch field while it re-bases timeouts; it is never
// cleared afterwards. Owners derive from this class and say in
// processTimeout what expiry means to them.
#pragma once

#include <stdint.h>

#include "containers/QelImmStr.h"
#include "base/QelTime.h"

class QelTimeout : public QelTime::Interval {
 public:
  // All words 0, no reference name, no chain link.
  QelTimeout() : iv_pNextTimeout(nullptr) {}
  // The words as given in pRef's local time, turned into GMT by binding to
  // pRef (setTimeRef); with null the words stay and there is no name.
  QelTimeout(uint32_t uStartDate, uint32_t uStartTime, uint32_t uTimeoutDate,
             uint32_t uTimeoutTime, const QelTime::Ref* pRef);
  // The words (GMT already) and the reference name, stored unchanged.
  QelTimeout(uint32_t uStartDate, uint32_t uStartTime, uint32_t uTimeoutDate,
             uint32_t uTimeoutTime, const QelImmStr& strTimeRefId)
      : Interval(uStartDate, uStartTime, uTimeoutDate, uTimeoutTime),
        iv_strTimeRefId(strTimeRefId),
        iv_pNextTimeout(nullptr) {}
  // Every field, the chain link included.
  QelTimeout(const QelTimeout&) = default;
  // Releases the name. Not virtual: owners are never deleted through this class.
  ~QelTimeout() = default;

  // Binds to pRef: takes its name and moves both stamps from its local time
  // to GMT. With null: no name, the stamps stay.
  void setTimeRef(const QelTime::Ref* pRef);
  const QelImmStr& getTimeRefId() const { return iv_strTimeRefId; }

  uint32_t getStartDate() const { return iv_tmBeg.getDate(); }
  uint32_t getStartTime() const { return iv_tmBeg.getTime(); }
  uint32_t getTimeoutDate() const { return iv_tmEnd.getDate(); }
  uint32_t getTimeoutTime() const { return iv_tmEnd.getTime(); }

  QelTimeout* getNextTimeout() const { return iv_pNextTimeout; }
  void setNextTimeout(QelTimeout* pNext) { iv_pNextTimeout = pNext; }

  // The order of expiry: -1 when this one expires first, 1 when o does;
  // equal ends are ordered by identity, and only a timeout itself gives 0.
  int operator-(const QelTimeout& o) const;

  // What to do on expiry; nothing here.
  virtual void processTimeout() {}

 private:
  QelImmStr iv_strTimeRefId;     // name of the reference, null when none
  QelTimeout* iv_pNextTimeout;   // chain link while the structure re-bases
};
