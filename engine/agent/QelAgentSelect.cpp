// Selections by role: the resources agents serve.
#include <type_traits>

#include "agent/QelAgent.h"
#include "resource/QelResource.h"

static_assert(std::is_same_v<QelAgent::ResourceSet, QelResource::ResourceSet>,
              "agents and resources fill the same selections");

// Goes through the links of this one role. The result counts links visited, whether or not add or
// remove changed the selection.
uint32_t QelAgent::RoleLinks::selectResources(ResourceSet& collSelection, int fAdd) const {
  uint32_t uCount = 0;
  CollOfLinks::Cursor c(iv_collOfLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelResource* pResource = c.element()->getResource();
    if (fAdd)
      collSelection.add(pResource);
    else
      collSelection.remove(pResource);
    ++uCount;
  }
  return uCount;
}

// A null role stands for every role the agent has links for, and the counts are summed, so a
// resource linked under two roles counts as 2. A given role without links yields 0 and leaves the
// selection untouched.
uint32_t QelAgent::selectResourcesByRole(ResourceSet& collSelection, Role* pRole, int fAdd) const {
  if (pRole != nullptr) {
    RoleLinks* pRoleLinks = locateRoleLinks(pRole);
    return pRoleLinks != nullptr ? pRoleLinks->selectResources(collSelection, fAdd) : 0;
  }
  uint32_t uCount = 0;
  CollOfRoleLinks::Cursor c(iv_collOfRoleLinks);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) uCount += c.element()->selectResources(collSelection, fAdd);
  return uCount;
}
