// The updater's agent and group operations: agent proxies and groups
// created and selected, proxies disconnected, resources linked to and
// unlinked from the selected agents in roles, group membership and
// policies, and the roles and their orders.
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "agent/QelAgentRole.h"
#include "config/qelcfg.h"
#include "group/QelResourceGroup.h"
#include "pcode/qelpcode_updater.h"

// Carries out pcode operations on agents, groups and roles. The interpreter methods take the raw
// context, test the gates an operation needs (an open configuration update, a non-empty selection)
// and pass selection-wide work to the context methods, which walk the selected agents or
// resources. Creating an agent or a group replaces both selections with the new object, so the
// member and policy operations that follow act on it. Outcomes are reported through setRetCode,
// and work done before a failure is not rolled back. Roles are found by id in the current
// structure, and orders are reached through their role.
typedef QelStructure::UpdaterInterpreter UpdaterInterpreter;
typedef UpdaterInterpreter::Context UpdaterContext;
typedef UpdaterInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;
typedef QelConfigFor<QelPart::Structure>::Owner ConfigOwner;

// The cast is unchecked, so these operations may only be run with a context that really is an
// UpdaterContext.
UpdaterContext* updater(BaseContext* pContext) { return static_cast<UpdaterContext*>(pContext); }

const char* textOf(const String& str) { return UpdaterContext::textOf(str); }

// Building a std::string from a null pointer is undefined, and textOf can give null, so report
// texts are put together through this.
std::string str(const char* sz) { return sz != nullptr ? sz : ""; }

std::string nameOf(const QelResource* pResource) { return str(pResource->getId().getText().c_str()); }

// The agent's name: the id of the resource it is.
std::string agentName(QelAgent* pAgent) {
  // An agent that is no resource gets an empty name, which keeps the reports usable without a null
  // test at each caller.
  QelResource* pResource = pAgent->castToResource();
  return pResource != nullptr ? nameOf(pResource) : std::string();
}

// Both the owner and its update source must exist. The error is reported here, so a caller only
// has to return on false.
bool passConfig(UpdaterContext* c) {
  ConfigOwner* pOwner = ConfigOwner::current;
  if (pOwner != nullptr && pOwner->getUpdateConfigSource() != nullptr) return true;
  c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
  return false;
}

// An operand interned in the structure dictionary (its own handle while a
// global procedure runs); null for a null operand.
QelImmStr intern(UpdaterContext* c, const String& s) {
  // The global handle is tried first and the text is the fallback. Callers keep the returned
  // QelImmStr in a local or a temporary until the call that takes its handle has returned.
  if (QelImmStr::Handle* h = c->globalHandle(s)) return QelImmStr(h);
  return QelImmStr(textOf(s), QelGlobPartFor<QelPart::Structure>::current);
}

// The selected agents, taken before the walk (the operations on them do not
// change the selection, but the agents' callbacks might).
std::vector<QelAgent*> selectedAgents(const UpdaterContext::CollOfAgents& coll) {
  std::vector<QelAgent*> v;
  UpdaterContext::CollOfAgents::Cursor c(coll);
  for (bool more = c.setToFirst(); more; more = c.setToNext()) v.push_back(c.element());
  return v;
}

// The same kind of copy for resources. Linking and unlinking take it once and walk it again for
// each selected agent.
std::vector<QelResource*> selectedResources(const UpdaterContext::CollOfResources& coll) {
  std::vector<QelResource*> v;
  UpdaterContext::CollOfResources::Cursor c(coll);
  for (bool more = c.setToFirst(); more; more = c.setToNext()) v.push_back(c.element());
  return v;
}

// The group an agent is, or null (reported: 8, "Non-group agent selected").
QelResourceGroup* groupOf(UpdaterContext* c, QelAgent* pAgent) {
  // Two casts are needed: from the agent to its resource, then to the group. castToResourceGroup
  // is received as a QelResource pointer, hence the static_cast at the end, which leaves null as
  // null.
  QelResource* pResource = pAgent->castToResource();
  QelResource* pGroup = pResource != nullptr ? pResource->castToResourceGroup() : nullptr;
  if (pGroup == nullptr) c->setRetCode(rcInstructionError, rsnNonGroupAgentSelected, agentName(pAgent).c_str());
  return static_cast<QelResourceGroup*>(pGroup);
}

// The id is only located, not interned as for a creation. An id without a handle can name no role,
// so locateRole is not called with null. Reporting is left to the caller, because the severity
// differs: linking treats a missing role as an error, unlinking as a warning.
QelAgent::Role* findRole(UpdaterContext* c, const String& strRoleId) {
  QelImmStr::Handle* hId = c->locateHandle(strRoleId);
  return hId != nullptr ? QelStructure::current->locateRole(hId) : nullptr;
}

// The resource of the id (one of another nature is replaced) becomes the
// only member of both selections; null when it could not be had. A resource
// of the name that goes leaves the selections first.
QelResource* createAndSelect(UpdaterContext* c, const String& strId, int fAgentProxy,
                             QelResourceGroup::Factory* pGroupFactory) {
  QelStructure* pStructure = QelStructure::current;
  const QelImmStr strName = intern(c, strId);
  // A null id ends here, before the structure or the selections are touched.
  if (strName.isNull()) return nullptr;
  // The present holder of the name, and its agent side, are taken before createResource. Once that
  // call has replaced the resource, pOld may no longer be dereferenced, so castToAgent could not
  // be asked for afterwards.
  QelResource* pOld = pStructure->locateResource(strName.getHandle());
  QelAgent* pOldAgent = pOld != nullptr ? pOld->castToAgent() : nullptr;
  QelResource* pResource = pStructure->createResource(strName.getHandle(), fAgentProxy, pGroupFactory);
  // pOld and pOldAgent serve only as keys here. The test also holds when createResource returned
  // null, so a failed creation still drops the old entry. When the same resource comes back,
  // nothing has to be removed.
  if (pOld != nullptr && pResource != pOld) {
    c->removeFromResourceSelection(pOld);
    if (pOldAgent != nullptr) c->removeFromAgentSelection(pOldAgent);
  }
  QelAgent* pAgent = pResource != nullptr ? pResource->castToAgent() : nullptr;
  // A resource that is not an agent counts as a failure, and the remaining selection is left as it
  // is.
  if (pAgent == nullptr) return nullptr;
  // Each selection is cleared just before its add, which makes the new object its sole member.
  // Both must be set, since linking reads resources and agents separately.
  c->clearResourceSelection();
  c->addToResourceSelection(pResource);
  c->clearAgentSelection();
  c->addToAgentSelection(pAgent);
  return pResource;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context operations.

void UpdaterContext::disconnectAgent(u32 uState, const String& strReason) {
  // Counts the selected resources that are agents. The walk goes over the resource selection, not
  // the agent selection.
  uint32_t uAgents = 0;
  for (QelResource* pResource : selectedResources(iv_collOfResources)) {
    QelAgent* pAgent = pResource->castToAgent();
    if (pAgent == nullptr) continue;
    ++uAgents;
    QelAgentProxy* pProxy = pAgent->castToProxy();
    if (pProxy == nullptr) {
      // An internal agent has no proxy to disconnect. It is reported and the walk goes on to the
      // next resource.
      setRetCode(rcInstructionError, rsnInternalAgentSelected, nameOf(pResource).c_str());
      continue;
    }
    // setDisconnectState takes the reason either as a handle or as text; the handle is used when
    // globalHandle has one.
    if (QelImmStr::Handle* hReason = globalHandle(strReason))
      pProxy->setDisconnectState(uState, hReason, 0);
    else
      pProxy->setDisconnectState(uState, textOf(strReason), 0);
  }
  // Internal agents were counted too. With three selected resources and no agent among them,
  // uAgents is 0 and the warning is given; with one internal agent among them it is 1, and only
  // the error above is reported.
  if (uAgents == 0) setRetCode(rcWarning, rsnNoAgentsSelected, nullptr);
}

// Links each selected resource to each selected agent in each role named. The first internal agent
// or unknown role ends the whole operation, and links already made stay.
void UpdaterContext::linkToAgent(const ArrayOfStrings* pArrayOfStrings) {
  const std::vector<QelResource*> resources = selectedResources(iv_collOfResources);
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    if (pAgent->castToProxy() == nullptr) {
      setRetCode(rcInstructionError, rsnInternalAgentSelected, agentName(pAgent).c_str());
      return;
    }
    for (QelResource* pResource : resources)
      for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
        const String& strRoleId = (*pArrayOfStrings)[i];
        // The role is looked up inside the innermost loop, so an unknown one is noticed only when
        // its turn comes. With roles A, X, B, where X is unknown, the first resource is linked in
        // A, then the error is reported; B and the other resources are not reached.
        QelAgent::Role* pRole = findRole(this, strRoleId);
        if (pRole == nullptr) {
          setRetCode(rcInstructionError, rsnRoleNotFound, textOf(strRoleId));
          return;
        }
        pResource->linkToAgent(pRole, pAgent);
      }
  }
}

// The counterpart of linkToAgent, but more lenient: an unknown role or an absent link is a warning
// and the walk goes on. Only an internal agent ends it.
void UpdaterContext::unlinkFromAgent(const ArrayOfStrings* pArrayOfStrings) {
  const std::vector<QelResource*> resources = selectedResources(iv_collOfResources);
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    if (pAgent->castToProxy() == nullptr) {
      setRetCode(rcInstructionError, rsnInternalAgentSelected, agentName(pAgent).c_str());
      return;
    }
    for (QelResource* pResource : resources)
      for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
        const String& strRoleId = (*pArrayOfStrings)[i];
        QelAgent::Role* pRole = findRole(this, strRoleId);
        if (pRole == nullptr) {
          // Reported once per agent and resource: one unknown role with one agent and two
          // resources gives two warnings.
          setRetCode(rcWarning, rsnRoleNotFound, textOf(strRoleId));
          continue;
        }
        if (!pResource->isLinkedWithAgent(pRole, pAgent)) {
          // For resource "db", role "owner" and agent "mon" the text reads "db -> owner(mon)".
          const std::string text = nameOf(pResource) + " -> " + str(textOf(strRoleId)) + "(" + agentName(pAgent) + ")";
          setRetCode(rcWarning, rsnAgentLinkNotFound, text.c_str());
          continue;
        }
        pResource->unlinkFromAgent(pRole, pAgent);
      }
  }
}

// Adds each id to each selected group. An agent that is no group, or a member the group refuses,
// ends the operation, and earlier additions stay.
void UpdaterContext::addGroupMember(const ArrayOfStrings* pArrayOfStrings) {
  QelStructure* pStructure = QelStructure::current;
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    QelResourceGroup* pGroup = groupOf(this, pAgent);
    if (pGroup == nullptr) return;
    for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
      const String& strId = (*pArrayOfStrings)[i];
      // Interned rather than located, because an id that names no resource yet is still handed to
      // the group and needs a handle.
      const QelImmStr strMemberId = intern(this, strId);
      QelResource* pMember = pStructure->locateResource(strMemberId.getHandle());
      if (pMember == nullptr) setRetCode(rcWarning, rsnGroupMemberNotFound, textOf(strId));
      // pMember may be null here, after the warning. The group then has only the id to go by.
      if (pGroup->addGroupMember(pMember, strMemberId.getHandle()) == 0) {
        setRetCode(rcInstructionError, rsnGroupMemberCouldNotBeAdded, textOf(strId));
        return;
      }
    }
  }
}

// Here a failed removal is a warning and the next id is tried; only an agent that is no group ends
// the walk.
void UpdaterContext::removeGroupMember(const ArrayOfStrings* pArrayOfStrings) {
  QelStructure* pStructure = QelStructure::current;
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    QelResourceGroup* pGroup = groupOf(this, pAgent);
    if (pGroup == nullptr) return;
    for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
      const String& strId = (*pArrayOfStrings)[i];
      const QelImmStr strMemberId = intern(this, strId);
      QelResource* pMember = pStructure->locateResource(strMemberId.getHandle());
      if (pMember == nullptr) setRetCode(rcWarning, rsnGroupMemberNotFound, textOf(strId));
      // Tried even when the resource is unknown, since a member can have been added by id alone.
      // One id can therefore raise both warnings.
      if (pGroup->removeGroupMember(pMember, strMemberId.getHandle()) == 0)
        setRetCode(rcWarning, rsnNotAGroupMember, textOf(strId));
    }
  }
}

// A policy that fails does not stop the others, neither in this group nor in the next ones.
void UpdaterContext::setGroupPolicy(const ArrayOfStrings* pArrayOfStrings) {
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    QelResourceGroup* pGroup = groupOf(this, pAgent);
    if (pGroup == nullptr) return;
    for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
      const char* szPolicy = textOf((*pArrayOfStrings)[i]);
      // The null test comes first, so the group never receives a null policy. A null operand falls
      // through to the report, with an empty policy name before " for ".
      if (szPolicy != nullptr && pGroup->setGroupPolicy(szPolicy) != 0) continue;
      const std::string text = str(szPolicy) + " for " + nameOf(pGroup);
      setRetCode(rcInstructionError, rsnGroupPolicyCouldNotBeSet, text.c_str());
    }
  }
}

// An unknown member or a resource outside the group only draws a warning. The policies are still
// offered to the group, whose answer decides whether an error follows.
void UpdaterContext::setGroupMemberPolicy(const String& strGroupMemberId, const ArrayOfStrings* pArrayOfStrings) {
  QelStructure* pStructure = QelStructure::current;
  const char* szMemberId = textOf(strGroupMemberId);
  for (QelAgent* pAgent : selectedAgents(iv_collOfAgents)) {
    QelResourceGroup* pGroup = groupOf(this, pAgent);
    if (pGroup == nullptr) return;
    QelImmStr::Handle* hMemberId = locateHandle(strGroupMemberId);
    if (hMemberId == nullptr || pStructure->locateResource(hMemberId) == nullptr)
      setRetCode(rcWarning, rsnGroupMemberNotFound, szMemberId);
    else if (!pGroup->hasMember(hMemberId))
      setRetCode(rcWarning, rsnNotAGroupMember, szMemberId);
    for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
      const char* szPolicy = textOf((*pArrayOfStrings)[i]);
      QelImmStr::Handle* hGlobal = globalHandle(strGroupMemberId);
      // Three cases: a null policy counts as not set, a global handle goes to the handle overload,
      // and otherwise the member id goes as text.
      const int fSet = szPolicy == nullptr  ? 0
                       : hGlobal != nullptr ? pGroup->setGroupMemberPolicy(hGlobal, szPolicy)
                                            : pGroup->setGroupMemberPolicy(szMemberId, szPolicy);
      if (fSet != 0) continue;
      const std::string text = str(szPolicy) + " for " + str(szMemberId) + " in " + nameOf(pGroup);
      setRetCode(rcInstructionError, rsnGroupMemberPolicyCouldNotBeSet, text.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// Agents.

void UpdaterInterpreter::createAgent(BaseContext* pContext, const String& strAgentId) {
  UpdaterContext* c = updater(pContext);
  // 1 asks for an agent proxy, and no group factory is given. No configuration update is required
  // here, unlike for createGroup.
  if (createAndSelect(c, strAgentId, 1, nullptr) == nullptr)
    c->setRetCode(rcInstructionError, rsnAgentCouldNotBeCreated, textOf(strAgentId));
}

void UpdaterInterpreter::disconnectAgent(BaseContext* pContext, u32 uReason, const String& strReason) {
  updater(pContext)->disconnectAgent(uReason, strReason);
}

void UpdaterInterpreter::linkToAgent(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  // Both gates are warnings. Resources are tested first, so with both selections empty only the
  // missing resources are reported.
  if (c->isResourceSelectionEmpty()) {
    c->setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
    return;
  }
  if (c->isAgentSelectionEmpty()) {
    c->setRetCode(rcWarning, rsnNoAgentsSelected, nullptr);
    return;
  }
  c->linkToAgent(pArrayOfStrings);
}

void UpdaterInterpreter::unlinkFromAgent(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (c->isResourceSelectionEmpty()) {
    c->setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
    return;
  }
  if (c->isAgentSelectionEmpty()) {
    c->setRetCode(rcWarning, rsnNoAgentsSelected, nullptr);
    return;
  }
  c->unlinkFromAgent(pArrayOfStrings);
}

// ---------------------------------------------------------------------------
// Groups.

namespace {

// For the group operations an empty agent selection is an instruction error, whereas linkToAgent
// and unlinkFromAgent only warn.
bool passAgents(UpdaterContext* c) {
  if (!c->isAgentSelectionEmpty()) return true;
  c->setRetCode(rcInstructionError, rsnNoAgentsSelected, nullptr);
  return false;
}

}  // namespace

void UpdaterInterpreter::createGroup(BaseContext* pContext, const String& strGroupTypeId,
                                     const String& strGroupResourceId) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  // The type is resolved before anything is created, so an unknown type leaves the structure and
  // the selections as they were.
  QelImmStr::Handle* hType = c->locateHandle(strGroupTypeId);
  QelResourceGroup::Factory* pFactory =
      hType != nullptr ? QelStructure::current->locateResourceGroupFactory(hType) : nullptr;
  if (pFactory == nullptr) {
    c->setRetCode(rcInstructionError, rsnUnknownGroupType, textOf(strGroupTypeId));
    return;
  }
  if (createAndSelect(c, strGroupResourceId, 0, pFactory) == nullptr)
    c->setRetCode(rcInstructionError, rsnGroupCouldNotBeCreated, textOf(strGroupResourceId));
}

void UpdaterInterpreter::addGroupMember(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  // The tests short-circuit: without an open update the agent selection is not looked at, and one
  // error is reported. Removing members and setting policies ask for the agents only.
  if (!passConfig(c) || !passAgents(c)) return;
  c->addGroupMember(pArrayOfStrings);
}

void UpdaterInterpreter::removeGroupMember(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (passAgents(c)) c->removeGroupMember(pArrayOfStrings);
}

void UpdaterInterpreter::setGroupPolicy(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (passAgents(c)) c->setGroupPolicy(pArrayOfStrings);
}

void UpdaterInterpreter::setGroupMemberPolicy(BaseContext* pContext, const String& strGroupMemberId,
                                              const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (passAgents(c)) c->setGroupMemberPolicy(strGroupMemberId, pArrayOfStrings);
}

// ---------------------------------------------------------------------------
// Roles and their orders.

void UpdaterInterpreter::addAgentRole(BaseContext* pContext, const String& strRoleId, u32 fShared,
                                      u32 nDisconnectAction, const String& strRequiredTriggerId) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  const QelImmStr strId = intern(c, strRoleId);
  if (strId.isNull()) return;
  // fShared is reduced to 0 or 1, so an operand of 5 is passed as 1.
  QelAgent::Role* pRole = QelStructure::current->createRole(strId.getHandle(), fShared != 0 ? 1 : 0, nDisconnectAction);
  // The required trigger is optional: a null operand leaves the role without adding one.
  if (pRole == nullptr || strRequiredTriggerId.isNull()) return;
  // The temporary from intern lives until the end of this statement, so its handle holds during
  // the call.
  pRole->addRequiredTrigger(intern(c, strRequiredTriggerId).getHandle());
}

void UpdaterInterpreter::removeAgentRole(BaseContext* pContext, const String& strRoleId) {
  UpdaterContext* c = updater(pContext);
  QelAgent::Role* pRole = findRole(c, strRoleId);
  if (pRole == nullptr) {
    c->setRetCode(rcWarning, rsnRoleNotFound, textOf(strRoleId));
    return;
  }
  // The role is deleted through its own configuration factory, not with a plain delete. Only a
  // missing role is reported.
  pRole->getConfigObjectFactory()->deleteConfigObject(pRole);
}

// The role must exist already; unlike in addAgentRole it is not created here. Null description and
// lock operands are passed on as null handles.
void UpdaterInterpreter::addAgentOrder(BaseContext* pContext, const String& strRoleId, u32 uAction, u32 uCounterMask,
                                       const String& strLockRequestId, const String& strDescription,
                                       const ArrayOfStrings* pArrayOfOrderVarIds,
                                       const ArrayOfStrings* pArrayOfResetVarIds) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  QelAgent::Role* pRole = findRole(c, strRoleId);
  if (pRole == nullptr) {
    c->setRetCode(rcInstructionError, rsnRoleNotFound, textOf(strRoleId));
    return;
  }
  const QelImmStr strText = intern(c, strDescription);
  const QelImmStr strLock = intern(c, strLockRequestId);
  QelAgent::Order* pOrder = pRole->createOrder(uAction, uCounterMask, strText.getHandle(), strLock.getHandle());
  if (pOrder == nullptr) return;
  // Variable ids go as texts (acquired as variable handles by the order),
  // or as their own handles in a global procedure.
  auto each = [c](const ArrayOfStrings* pArray, auto add) {
    // Either list may be absent, which adds nothing.
    if (pArray == nullptr) return;
    for (unsigned int i = 0; i < pArray->count(); ++i) {
      const String& strVarId = (*pArray)[i];
      // add is a generic lambda, called with a handle or with a text, and the overload of the
      // order's method is chosen accordingly. Null texts are skipped.
      if (QelImmStr::Handle* h = c->globalHandle(strVarId))
        add(h);
      else if (const char* sz = textOf(strVarId))
        add(sz);
    }
  };
  each(pArrayOfOrderVarIds, [pOrder](auto id) { pOrder->addOrderVariable(id); });
  each(pArrayOfResetVarIds, [pOrder](auto id) { pOrder->addResetVariable(id); });
}

// A missing role is a warning, but a missing order in a role that exists is an instruction error.
void UpdaterInterpreter::removeAgentOrder(BaseContext* pContext, const String& strRoleId, u32 uAction) {
  UpdaterContext* c = updater(pContext);
  QelAgent::Role* pRole = findRole(c, strRoleId);
  if (pRole == nullptr) {
    c->setRetCode(rcWarning, rsnRoleNotFound, textOf(strRoleId));
    return;
  }
  QelAgent::Order* pOrder = pRole->locateOrder(uAction);
  if (pOrder == nullptr) {
    // Role "owner" and action 2 give "owner(2)".
    const std::string text = str(textOf(strRoleId)) + "(" + std::to_string(uAction) + ")";
    c->setRetCode(rcInstructionError, rsnOrderNotFound, text.c_str());
    return;
  }
  pOrder->getConfigObjectFactory()->deleteConfigObject(pOrder);
}
