#include "unix_idm.h"

#include "unix_module.h"

namespace unixmpm {

void registerCallbacks() {}

int mpm__get_mapid_from_idm(CtxToken*, sec_buffer_desc*) {
  return mpm::setError(MPM_S_NO_MAPPING, MPM_M_049, "sec_idm_map_identity");
}

}  // namespace unixmpm
