// The host's group policies: a server group's targets and a member's
// preference and adjustment, each handed to the group as one policy item
// ("KEY=" and the number in unsigned decimal) per call. A resource that is
// no group is left alone.
#include <string>

#include "containers/QelImmStr.h"
#include "group/QelResourceGroup.h"
#include "interface/qel_zandu.h"
#include "structure/QelStructure.h"

namespace {

QelResourceGroup* groupOf(QelResource* pResource) {
  return pResource != nullptr && pResource->castToResourceGroup() != nullptr
             ? static_cast<QelResourceGroup*>(pResource->castToResourceGroup())
             : nullptr;
}

std::string item(const char* szKey, uint32_t uValue) { return std::string(szKey) + "=" + std::to_string(uValue); }

}  // namespace

void QELsetGroupPolicy(QelResource* group, uint32_t avtgt, uint32_t sattgt) {
  QelResourceGroup* pGroup = groupOf(group);
  if (pGroup == nullptr) return;
  pGroup->setGroupPolicy(item("AVTGT", avtgt).c_str());
  pGroup->setGroupPolicy(item("SATTGT", sattgt).c_str());
}

void QELsetGroupMemberPolicy(Qel_ZANDU*, QelResource* group, const char* memberName, uint32_t pref,
                             uint32_t prefadj) {
  QelResourceGroup* pGroup = groupOf(group);
  if (pGroup == nullptr || memberName == nullptr || QelStructure::current == nullptr) return;
  // Interned for the time of the call.
  QelImmStr strMember(memberName, QelStructure::current);
  pGroup->setGroupMemberPolicy(strMember.getHandle(), item("PREF", pref).c_str());
  pGroup->setGroupMemberPolicy(strMember.getHandle(), item("PREFADJ", prefadj).c_str());
}
