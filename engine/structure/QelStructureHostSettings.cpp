// The bind-loop list as the host saves and restores it.
#include "structure/QelStructure.h"

QelStructure::BindLoopProtectionData* QelStructure::saveBindLoopProtectionData() const {
  BindLoopProtectionData* pData = new BindLoopProtectionData;
  pData->iv_names.reserve(iv_collForBindLoopProtection.size());
  // A resource out of the name space has no name and could not be found
  // again.
  for (const QelResource* pResource : iv_collForBindLoopProtection)
    if (const char* szId = pResource->getId().getText()) pData->iv_names.emplace_back(szId);
  return pData;
}

void QelStructure::restoreBindLoopProtectionData(BindLoopProtectionData* pData) {
  if (pData == nullptr) return;
  std::vector<QelResource*> resources;
  resources.reserve(pData->iv_names.size());
  for (const std::string& name : pData->iv_names)
    if (QelResource* pResource = locateResource(name.c_str())) resources.push_back(pResource);
  iv_collForBindLoopProtection.swap(resources);
  for (QelResource* pResource : resources) pResource->setInBindLoopList(false);
  for (QelResource* pResource : iv_collForBindLoopProtection) pResource->setInBindLoopList(true);
  delete pData;
}
