// The private state of a provider (internal to the library).
#pragma once

#include "GSProvider.h"
#include "GSString.h"

namespace kelvo_gscl_V1 {

struct GSxProviderData {
  short _inst_number = 0;
  ha_gs_provider_t _myId;  // gs_provider_id read and written atomically
  GSGroupAttributes _attributes;
  GSString _local_name;
};

// The provider id of getId(), read from the provider's data.
inline int gscl_provider_id(const GSxProviderData* d) {
  return __atomic_load_n(&d->_myId.gs_provider_id, __ATOMIC_ACQUIRE);
}

}  // namespace kelvo_gscl_V1
