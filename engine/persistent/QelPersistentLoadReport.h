// QelPersistent::LoadReport: where a load of the persistent state reports a
// failure: the work item's return code, its reason and its detail text. The
// execution context of the work item is one, so load errors reach the
// response.
#pragma once

#include "dvect/qeldvect.h"

namespace QelPersistent {

class LoadReport {
 public:
  virtual ~LoadReport() = default;
  virtual void setRetCode(QelDataVector::RetCode code, QelDataVector::RetCodeReason reason,
                          const char* pszDetails) = 0;
};

}  // namespace QelPersistent
