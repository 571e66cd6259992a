// Applying the binder's results to the model: the actualized relationships
// (flags, group policies, dynamic relationships), then every record's
// binding status, usage count and order bind phase; or, without a solution,
// the fallback binding status.
#include <string>

#include "agent/QelAgentProxy.h"
#include "binder/qelbind_driver.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"
#include "config/qelcfg.h"
#include "group/QelResourceGroup.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

using qelbind::nameOf;
using qelbind::trace;
using qelbind::traceParts;

namespace {

// Carries the binder's records into the engine model in a fixed order. binder_apply_solution first
// walks act_rels, raising flags, steering move and server groups toward chosen members and adding
// dynamic relationships, under a guard that swaps global state and restores it. It then settles
// the final statuses, releasing the relationships of resources that lose their binding, and writes
// the usage counts in a last pass. Records the binder gave up, and whole arrays without a
// solution, take a fallback status instead.
typedef QelLogic::BindingStatus::Bit Bst;

// Added to the status number of a record that was bound before; the text written with it names the
// bare status.
constexpr uint32_t kWasBoundMarker = 0x200;

// A null resource is ignored, so callers pass a record's resQEL unchecked.
void setFlag(QelResource* p, QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText) {
  if (p != nullptr) p->setVariable(hId, uNumber, hText, 1, nullptr);
}

// The text interned in the structure's dictionary; its handle lives while
// the returned string does.
QelImmStr intern(const char* szText) { return QelImmStr(szText != nullptr ? szText : "", QelStructure::current); }

// The text of a resource's "request/desiredStatus", or "".
std::string desiredStatusText(const resource_structure* r) {
  if (r == nullptr || r->resQEL == nullptr) return "";
  QelImmStr::Handle* hText = nullptr;
  r->resQEL->getVariable(QelLogic::AgentRequest::DesiredStatus::cv_szVarRequestDescriptor, hText);
  return hText != nullptr ? static_cast<const char*>(QelImmStr::getText(hText)) : "";
}

// A policy text of two items is handed over one item a call.
void memberPolicy(QelResourceGroup* g, QelImmStr::Handle* hMember, const char* szPref, const char* szAdj) {
  g->setGroupMemberPolicy(hMember, szPref);
  g->setGroupMemberPolicy(hMember, szAdj);
}

// The temporary state of the walk over the actualized relationships: the
// update source, the automation agent and the event suppression come back
// as they were on every exit.
class ActualizationState {
 public:
  // The old values are read in the initializers, before the body changes anything; the destructor
  // needs iv_fSuppressed as it was on entry.
  ActualizationState()
      : iv_pOwner(QelConfigFor<QelPart::Structure>::Owner::current),
        iv_pStructure(QelStructure::current),
        iv_pVorlaAgent(g_pVorlaAgent),
        iv_fSuppressed(iv_pStructure != nullptr && iv_pStructure->relationshipEventsSuppressed()) {
    if (iv_pOwner != nullptr)
      iv_pOldSource = iv_pOwner->setUpdateConfigSource(QelStructure::currentBinderRelsSource());
    g_pVorlaAgent = nullptr;
    if (iv_pStructure != nullptr) iv_pStructure->suppressRelationshipEvents();
  }
  ~ActualizationState() {
    g_pVorlaAgent = iv_pVorlaAgent;
    // A caller that had the events suppressed already keeps them suppressed.
    if (iv_pStructure != nullptr && !iv_fSuppressed) iv_pStructure->unsuppressRelationshipEvents();
    if (iv_pOwner != nullptr) iv_pOwner->setUpdateConfigSource(iv_pOldSource);
  }
  ActualizationState(const ActualizationState&) = delete;
  ActualizationState& operator=(const ActualizationState&) = delete;

 private:
  QelConfigFor<QelPart::Structure>::Owner* iv_pOwner;
  // Must stay declared ahead of iv_fSuppressed, whose initializer reads it: members are
  // initialized in declaration order.
  QelStructure* iv_pStructure;
  QelAgentProxy* iv_pVorlaAgent;
  IBoolean iv_fSuppressed;
  QelConfig::Source* iv_pOldSource = nullptr;
};

}  // namespace

// S is the resource that selected, G the dependent group and M the chosen member. The policies go
// to the resource group behind S, not to G.
void binder_actualize_group(relationship_structure* selectingRel, relationship_structure* actualizedRel) {
  resource_structure* S = selectingRel->dependent;
  resource_structure* G = actualizedRel->dependent;
  resource_structure* M = actualizedRel->supporting;
  if (S == nullptr || G == nullptr || M == nullptr) return;
  QelResourceGroup* pGroup = nullptr;
  if (S->resQEL != nullptr)
    if (QelResource* p = S->resQEL->castToResourceGroup()) pGroup = static_cast<QelResourceGroup*>(p);
  const std::string strMember = nameOf(M);
  std::string groupPolicy[2];
  const char* szKind;
  if (S->nature & NAT_FLOATING) {
    szKind = "move";
    // Member "site/nodeA" with desired texts "Online" for G and "Offline" for S gives
    // "nodeA$Online$Offline". A name without a slash leaves the first field empty.
    const size_t slash = strMember.rfind('/');
    const std::string strChosen = (slash != std::string::npos ? strMember.substr(slash + 1) : std::string()) + "$" +
                                  desiredStatusText(G) + "$" + desiredStatusText(S);
    setFlag(S->resQEL, QelLogic::ChosenFlag::cv_hVariableId, 0, intern(strChosen.c_str()).getHandle());
    traceParts("-- Actualize move group: ", nameOf(S), " -> HasMember -> ", strMember);
    if (pGroup == nullptr) return;
    groupPolicy[0] = "AVTGT=1";
    groupPolicy[1] = "SATTGT=1";
    // The other members drop to preference 1, so an earlier choice does not compete with the new
    // one at 3200.
    for (relationship_structure* r = S->rels_out; r != nullptr; r = r->next_out) {
      if (r->reltype != REL_HASMEMBER || r->supporting == nullptr || r->supporting->name == nullptr ||
          r->supporting == M)
        continue;
      traceParts("-- Reset move group member: ", r->supporting->name);
      memberPolicy(pGroup, intern(r->supporting->name).getHandle(), "PREF=1", "PREFADJ=0");
    }
  } else {
    szKind = "server";
    traceParts("-- Actualize server group: ", nameOf(S), " -> HasMember -> ", strMember);
    if (pGroup == nullptr) return;
    // ac_3_check sets the instances of a concurrent resource to the number it finds room for, at
    // least 1. With 3 instances the texts are AVTGT=3 and SATTGT=3.
    groupPolicy[0] = "AVTGT=" + std::to_string(S->instances);
    groupPolicy[1] = "SATTGT=" + std::to_string(S->instances);
    for (relationship_structure* r = S->rels_out; r != nullptr; r = r->next_out) {
      if (r->reltype != REL_HASMEMBER || r->supporting == nullptr || r->supporting->name == nullptr ||
          r->supporting->instances != 0 || r->supporting == M)
        continue;
      traceParts("-- Reset server group member: ", r->supporting->name);
      r->supporting->instances = 1;  // reset once a cycle
      memberPolicy(pGroup, intern(r->supporting->name).getHandle(), "PREF=1", "PREFADJ=0");
    }
  }
  traceParts("-- choose ", szKind, " group member: ", strMember);
  memberPolicy(pGroup, intern(strMember.c_str()).getHandle(), "PREF=3200", "PREFADJ=500");
  traceParts("-- set group policy: ", groupPolicy[0], " ", groupPolicy[1]);
  pGroup->setGroupPolicy(groupPolicy[0].c_str());
  pGroup->setGroupPolicy(groupPolicy[1].c_str());
}

void binder_actualize_relationships(binding_problem_structure* bp) {
  if (bp == nullptr) return;
  for (relationship_structure* a = bp->act_rels; a != nullptr; a = a->next_act) {
    resource_structure* dep = a->dependent;
    resource_structure* sup = a->supporting;
    if (dep == nullptr || sup == nullptr) continue;
    const char* szTraceId = actualizedRelId(a->reltype, a->relcond, false);
    const std::string strRelId = szTraceId != nullptr ? szTraceId : "";
    // Both ends are flagged before the selecting relationship is looked up, so an entry without
    // one still leaves its flags.
    setFlag(dep->resQEL, QelLogic::ChosenFlag::cv_hVariableId, 1, nullptr);
    setFlag(sup->resQEL, QelLogic::ChosenFlag::cv_hVariableId, 1, nullptr);
    setFlag(dep->resQEL, QelLogic::PrimaryFlag::cv_hVariableId, 1, nullptr);
    setFlag(sup->resQEL, QelLogic::PrimaryFlag::cv_hVariableId, 1, nullptr);
    setFlag(sup->resQEL, QelLogic::Correlation::IsViable::cv_hVariableId, 1, nullptr);
    traceParts("-- Actualize Flag for : ", nameOf(dep), " -> ", strRelId, " -> ", nameOf(sup));

    relationship_structure* sel = findBackwardRel(sup->rels_in, REL_SELECT);
    // Needs a fixed dependent and a partner picked from an equivalency or concurrent resource;
    // selection and membership never become dynamic. The null tests are repeated because this runs
    // ahead of the check below.
    const bool fDynamic = a->relcond != RELCOND_NOLOCAL && sel != nullptr && sel->dependent != nullptr &&
                          (sel->dependent->nature & (NAT_EQUIVALENCY | NAT_CONCURRENT)) != 0 &&
                          a->reltype != REL_SELECT && a->reltype != REL_HASMEMBER &&
                          a->reltype != REL_BIND_HASMEMBER && (dep->nature & NAT_FIXED) != 0;
    if (sel == nullptr || sel->dependent == nullptr) {
      trace("EMPTY RELATIONSHIP");
      continue;
    }
    if ((sel->dependent->nature & (NAT_FLOATING | NAT_CONCURRENT)) != 0 && (dep->nature & NAT_GROUP) != 0)
      binder_actualize_group(sel, a);
    if (fDynamic) {
      const char* szId = actualizedRelId(a->reltype, a->relcond, a->reltype == REL_DEPENDSON);
      if (szId == nullptr || dep->resQEL == nullptr || sup->resQEL == nullptr) continue;
      const std::string strId = szId;
      dep->resQEL->addRelationship(strId.c_str(), sup->resQEL->getId().getHandle(), sup->resQEL);
      traceParts("-- Actualize rel: ", nameOf(dep), " -> ", strId, " -> ", nameOf(sup));
    }
  }
}

namespace {

// The fallback binding status of one record: without a solution, or given
// up by the binder.
void applyNoSolution(resource_structure& r, bool fInMove) {
  if (r.resQEL == nullptr) return;
  uint32_t uStatus;
  uint32_t uNumber;
  // During a move only origin records are written, and they get Sacrificed without the marker even
  // if they were bound.
  if (fInMove) {
    if (!r.move_origin) return;
    uStatus = Bst::Sacrificed;
    uNumber = uStatus;
  } else {
    // A started record that was bound is written as Sacrifical + 0x200, one neither started nor
    // bound as plain Sacrificed. The record's own binding_status does not change.
    uStatus = (r.observed_status & OBS_STARTED) != 0 ? Bst::Sacrifical : Bst::Sacrificed;
    uNumber = uStatus + (r.wasBound != 0 ? kWasBoundMarker : 0);
  }
  setFlag(r.resQEL, QelLogic::BindingStatus::cv_hVariableId, uNumber,
          QelLogic::BindingStatus::getText(static_cast<Bst::Value>(uStatus)));
}

}  // namespace

void binder_apply_solution(binding_problem_structure* bp, resource_structure* arr, uint32_t count, bool fInMove) {
  {
    // The guard's block ends before the statuses are written, so those go out with the update
    // source, agent and event handling restored.
    ActualizationState state;
    binder_actualize_relationships(bp);
    if (qel_mempool* pool = binderPool()) traceParts("Max IStrings: ", std::to_string(pool->max_objs));
  }

  bool fResetWasBound = false;
  // The whole array is scanned before a status is written, because one sacrifical record, wherever
  // it stands, takes the marker from all records handled below. Given-up records are exempt: they
  // do not trigger this, and applyNoSolution goes by their own wasBound.
  for (uint32_t i = 0; i < count; ++i)
    if (arr[i].gave_up == 0 && arr[i].binding_status == Bst::Sacrifical) {
      fResetWasBound = true;
      break;
    }

  for (uint32_t i = 0; i < count; ++i) {
    resource_structure& r = arr[i];
    if (r.gave_up != 0) {
      applyNoSolution(r, fInMove);
      continue;
    }
    if (r.move_origin) {
      bool fIsBound = false;
      bool fShouldBeBound = false;
      // The first match of either kind ends the walk, so the order in rels_out matters. The
      // member's nature must equal NAT_FIXED exactly; further nature bits rule it out.
      for (relationship_structure* rel = r.rels_out; rel != nullptr; rel = rel->next_out) {
        if (rel->reltype == REL_HASMEMBER && rel->supporting != nullptr && rel->supporting->nature == NAT_FIXED) {
          fIsBound = true;
          break;
        }
        if (rel->reltype == REL_BIND_HASMEMBER && rel->supporting != nullptr) {
          fShouldBeBound = true;
          break;
        }
      }
      // An origin whose membership is still only a binder relationship does not stay Bound. If it
      // is floating or concurrent, the step further down turns this Sacrificed into Unbound.
      if (!fIsBound && fShouldBeBound && r.binding_status == Bst::Bound) r.binding_status = Bst::Sacrificed;
    }
    QelResource* p = r.resQEL;
    if (p == nullptr) continue;
    // Must run before setFlag overwrites the model's status, which still shows the last cycle. It
    // also precedes the rewrite to Unbound below, because that new value would match this test and
    // release relationships too.
    if ((r.binding_status & (Bst::Unbound | Bst::Unbindable | Bst::Sacrificed | Bst::Waiting)) != 0 &&
        (p->getVariable(QelLogic::BindingStatus::cv_hVariableId) & (Bst::Bound | Bst::Sacrifical)) != 0)
      p->unbindRels();
    // A floating resource this cycle placed is not given up, whatever the
    // last cycle marked it (Sacrifical too: given up while it ran, it may
    // be placed again before its stop is carried out).
    if ((r.nature & (NAT_FLOATING | NAT_CONCURRENT)) != 0 &&
        ((r.binding_status & Bst::Sacrificed) != 0 || r.binding_status == BST_SACRIFICAL_BEFORE))
      r.binding_status = Bst::Unbound;
    // A record bound in both cycles is written as Bound + 0x200, or as plain Bound when
    // fResetWasBound is set.
    const uint32_t uNumber = r.binding_status + (r.wasBound != 0 && !fResetWasBound ? kWasBoundMarker : 0);
    setFlag(p, QelLogic::BindingStatus::cv_hVariableId, uNumber,
            QelLogic::BindingStatus::getText(static_cast<Bst::Value>(r.binding_status)));
    setFlag(p, QelLogic::VorlaOrderBindPhase::cv_hVariableId, 1, nullptr);
  }
  // The counts come last: a release above lowers its partner's count, which
  // this cycle's charges already leave out.
  for (uint32_t i = 0; i < count; ++i) {
    const resource_structure& r = arr[i];
    // Given-up records keep the count the model already has. For the others, a usage_test of 3 and
    // a usage_count of 2 are written as 5.
    if (r.gave_up == 0 && r.resQEL != nullptr)
      setFlag(r.resQEL, QelLogic::UsageCount::cv_hVariableId, r.usage_test + r.usage_count, nullptr);
  }
}

// Relationships, usage counts and the order bind phase are left as they are; only binding statuses
// are written.
void binder_apply_no_solution(resource_structure* arr, uint32_t count, bool fInMove) {
  for (uint32_t i = 0; i < count; ++i) applyNoSolution(arr[i], fInMove);
}
