// The handle map and the keep list.
#include <cstring>
#include <new>

#include "regmigrate.h"

namespace regmigrate {

namespace {
// Copies the bytes because the comparison function takes the other handle type.
ct_resource_handle_t asCt(const qz_resource_handle_t& h) {
  ct_resource_handle_t c;
  static_assert(sizeof c == sizeof h, "both handle forms are 20 bytes");
  std::memcpy(&c, &h, sizeof c);
  return c;
}
}  // namespace

// Appends without looking for duplicates; running out of memory becomes a return code instead of
// an exception.
int RHList::addObj(const qz_resource_handle_t& oldRH, const qz_resource_handle_t& newRH) {
  try {
    objs_.push_back({oldRH, newRH});
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

// Linear scan. The pointer refers into the vector, so a later addObj may invalidate it;
// associations look up only after both maps are complete.
const qz_resource_handle_t* RHList::getNewRH(const qz_resource_handle_t& oldRH) const {
  for (const RHObj& o : objs_)
    if (cu_rsrcs_are_same_1(asCt(o.pOriRH), asCt(oldRH))) return &o.pNewRH;
  return nullptr;
}

int TblList::addObj(const char* name) {
  try {
    names_.emplace_back(name);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int TblList::findTblName(const char* name) const {
  for (size_t k = 0; k < names_.size(); ++k)
    if (names_[k] == name) return int(k);
  return -1;
}

}  // namespace regmigrate
