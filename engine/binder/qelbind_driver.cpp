// The binder driver: relationship mapping, the expansion of the set to bind,
// the records of a cycle, and QelStructure::bindResources.
//
// Layering: the structure's bind step is defined here, above the structure,
// since it drives the binder; the structure only declares it.
#include "binder/qelbind_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "binder/qelbind_cycle.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"
#include "group/QelMoveGroup.h"
#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

using qelbind::trace;
using qelbind::traceParts;

namespace {

BinderResolveFunc g_resolver = nullptr;
// The records of the cycle; they live in binder memory until the next reset.
resource_structure* g_pRecords = nullptr;
uint32_t g_uRecords = 0;

// Seconds the solver has taken in this process.
double g_solveSeconds = 0;

QEL_BOOL runResolver(binding_problem_structure* bp) {
  const auto start = std::chrono::steady_clock::now();
  const QEL_BOOL solved = g_resolver != nullptr ? g_resolver(bp) : binder_resolve(bp);
  g_solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return solved;
}

// Binder relationship names in the order an id is tested: "CollocatedSite"
// and "AntiCollocatedSite" before the names they begin with.
struct RelName {
  const char* szName;
  int32_t reltype;
};
constexpr RelName kRelNames[] = {
    {"RunsOn", REL_RUNSON},
    {"DependsOn", REL_DEPENDSON},
    {"StartsAfter", REL_STARTSAFTER},
    {"StopsAfter", REL_STOPSAFTER},
    {"ForceDown", REL_FORCEDOWN},
    {"HasMember", REL_HASMEMBER},
    {"bind/DependsOn", REL_BIND_DEPENDSON},
    {"bind/StartsAfter", REL_BIND_STARTSAFTER},
    {"bind/StopsAfter", REL_BIND_STOPSAFTER},
    {"bind/ForceDown", REL_BIND_FORCEDOWN},
    {"bind/HasMember", REL_BIND_HASMEMBER},
    {"CollocatedSite", REL_COLLOCATEDSITE},
    {"AntiCollocatedSite", REL_ANTICOLLOCATEDSITE},
    {"Collocated", REL_COLLOCATED},
    {"AntiCollocated", REL_ANTI_COLLOCATED},
    {"Affinity", REL_AFFINITY},
    {"AntiAffinity", REL_ANTI_AFFINITY},
    {"IsStartable", REL_ISSTARTABLE},
    {"Selects", REL_SELECT},
};

struct CondName {
  const char* szName;
  int32_t relcond;
};
constexpr CondName kCondNames[] = {
    {"IfOnline", RELCOND_IFONLINE},     {"IfNotOnline", RELCOND_IFNOTONLINE}, {"IfOffline", RELCOND_IFOFFLINE},
    {"IfNotOffline", RELCOND_IFNOTOFFLINE}, {"IfPossible", RELCOND_IFPOSSIBLE}, {"NoLocal", RELCOND_NOLOCAL},
};

const char* condName(int32_t relcond) {
  for (const CondName& c : kCondNames)
    if (c.relcond == relcond) return c.szName;
  return nullptr;
}

// The plain type of a relationship as the binder takes it: the "bind/" form
// unless both ends are groups, or a floating or concurrent resource depends
// on a fixed one.
int32_t binderType(int32_t reltype, const resource_structure* dep, const resource_structure* sup) {
  const bool fBothGroups = (dep->nature & NAT_GROUP) && (sup->nature & NAT_GROUP);
  const bool fToFixed = (dep->nature & (NAT_FLOATING | NAT_CONCURRENT)) && (sup->nature & NAT_FIXED);
  if (fBothGroups || fToFixed) return reltype;
  switch (reltype) {
    case REL_DEPENDSON:
      return REL_BIND_DEPENDSON;
    case REL_STARTSAFTER:
      return REL_BIND_STARTSAFTER;
    case REL_HASMEMBER:
      return REL_BIND_HASMEMBER;
    case REL_STOPSAFTER:
      return REL_BIND_STOPSAFTER;
    case REL_FORCEDOWN:
      return REL_BIND_FORCEDOWN;
    default:
      return reltype;
  }
}

const char* idText(const QelResource* pResource) { return static_cast<const char*>(pResource->getId().getText()); }

uint32_t var(const QelResource* p, QelImmStr::Handle* hId) { return p->getVariable(hId); }

void setNumber(QelResource* p, QelImmStr::Handle* hId, uint32_t uNumber) {
  p->setVariable(hId, uNumber, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
}

// parseRelForBinder's answers for the relationship ids of one cycle, by the
// id's interned text: the walks meet the same few ids over and over. Open
// addressing on the text's address; once three quarters are taken, an id
// not kept is parsed on each call.
class RelIdParses {
 public:
  struct Parse {
    const char* szRelId;
    int ok;
    int32_t reltype, relcond, order;
    QEL_BOOL mandatory;
  };
  const Parse& get(const char* szRelId) {
    size_t i = slotOf(szRelId);
    while (iv_used[i]) {
      if (iv_parse[i].szRelId == szRelId) return iv_parse[i];
      i = (i + 1) & (kSlots - 1);
    }
    Parse* p = &iv_spare;
    if (iv_n < kSlots * 3 / 4) {
      iv_used[i] = true;
      ++iv_n;
      p = &iv_parse[i];
    }
    p->szRelId = szRelId;
    p->ok = parseRelForBinder(szRelId, &p->reltype, &p->relcond, &p->order, &p->mandatory);
    return *p;
  }

 private:
  static constexpr size_t kSlots = 128;  // a power of two
  // Fibonacci hashing of the address: interned texts lie 8-byte aligned.
  static size_t slotOf(const char* szRelId) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(szRelId) >> 3) * 0x9E3779B97F4A7C15ull >> 57);
  }
  Parse iv_parse[kSlots];
  bool iv_used[kSlots] = {};
  Parse iv_spare;
  size_t iv_n = 0;
};

// The expansion walks of one resource (expandForwardRelsForBinder and
// expandBackwardRelsForBinder with the parses kept).
struct ForwardRel;
struct ExpandWalk {
  QelResource* pResource;
  RelIdParses* pParses;
  // The forward walk also collects the resource's binder relationships
  // here (collectRelsForBinder's list).
  std::vector<ForwardRel>* pForward;
  // Whether the resource is in a group, which its exclusion needs; -1 until
  // asked. Nothing changes it during the walk: a walk that marks nothing
  // writes nothing.
  int fInGroup = -1;
};

bool inVorlaGroup(const QelResource* p) {
  const QelRelationship* pRel =
      p->locateRelationship(QelRelationship::BACKWARD, QelLogic::Relationship::HasMember::cv_hId);
  return pRel != nullptr && pRel->getFirstPartner() != nullptr;
}

// A binder relationship of a record, read before the records are complete
// and set up after.
struct ForwardRel {
  const char* szPartnerId;
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
};

// expandForwardRelsForBinder on a relationship of that type.
void expandForwardRel(int32_t reltype, QelResource* pPartner, QelResource* pResource);

// The forward walk of the expansion: expandForwardRelsForBinder for every
// link with a partner, and collectRelsForBinder for every intact link.
int expandForward(const char* szRelId, const char* szPartnerId, QelResource* pPartner, void* pData) {
  auto* w = static_cast<ExpandWalk*>(pData);
  const RelIdParses::Parse& rel = w->pParses->get(szRelId);
  if (!rel.ok) return 1;
  w->pForward->push_back(ForwardRel{szPartnerId, rel.reltype, rel.relcond, rel.order, rel.mandatory});
  if (pPartner == nullptr) return 1;
  if (rel.reltype == REL_SELECT || rel.reltype == REL_RUNSON) {
    // Either way the walked resource is the one bound; it can exclude a
    // node only through a group.
    if (w->fInGroup < 0) w->fInGroup = inVorlaGroup(w->pResource) ? 1 : 0;
    if (w->fInGroup == 1) {
      expandForwardRel(rel.reltype, pPartner, w->pResource);
      return 1;
    }
  }
  if (QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
  return 1;
}

int expandBackward(const char* szRelId, const char*, QelResource* pPartner, void* pData) {
  auto* w = static_cast<ExpandWalk*>(pData);
  if (pPartner == nullptr) return 1;
  const RelIdParses::Parse& rel = w->pParses->get(szRelId);
  if (!rel.ok || rel.reltype == REL_RUNSON) return 1;
  if (rel.reltype == REL_SELECT && var(pPartner, QelLogic::ResourceControllable::cv_hVariableId) == 1)
    return 1;
  if (QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
  return 1;
}

// expandBackwardRelsOfFixedForBinder over the relationships expandSelected
// takes.
int expandSelectors(const char*, const char*, QelResource* pPartner, void*) {
  if (pPartner != nullptr && QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
  return 1;
}

// The relationships whose links the callbacks above act on (the others'
// links they pass over): the binder's, and of those, the ones backward
// that are not RunsOn, and the Selects.
bool expandsForward(const char* szRelId, void* pData) {
  return static_cast<ExpandWalk*>(pData)->pParses->get(szRelId).ok != 0;
}
bool expandsBackward(const char* szRelId, void* pData) {
  const RelIdParses::Parse& rel = static_cast<ExpandWalk*>(pData)->pParses->get(szRelId);
  return rel.ok && rel.reltype != REL_RUNSON;
}
bool expandSelected(const char* szRelId, void* pData) {
  const RelIdParses::Parse& rel = static_cast<ExpandWalk*>(pData)->pParses->get(szRelId);
  return rel.ok && rel.reltype == REL_SELECT;
}

struct CollectRels {
  std::vector<ForwardRel>* pOut;
  RelIdParses* pParses;
};

int collectRelsForBinder(const char* szRelId, const char* szPartnerId, void* pData) {
  auto* c = static_cast<CollectRels*>(pData);
  const RelIdParses::Parse& rel = c->pParses->get(szRelId);
  if (rel.ok) c->pOut->push_back(ForwardRel{szPartnerId, rel.reltype, rel.relcond, rel.order, rel.mandatory});
  return 1;
}

void setupRel(SetupRelsForBinderContext* ctx, const char* szPartnerId, int32_t reltype, int32_t relcond,
              int32_t order, QEL_BOOL mandatory);

}  // namespace

resource_structure* binder_cycle_records(uint32_t* pCount) {
  if (pCount != nullptr) *pCount = g_uRecords;
  return g_pRecords;
}

double binder_solve_seconds() { return g_solveSeconds; }

BinderResolveFunc binder_set_resolver(BinderResolveFunc func) {
  BinderResolveFunc previous = g_resolver;
  g_resolver = func;
  return previous;
}

int parseRelForBinder(const char* szRelId, int32_t* reltype, int32_t* relcond, int32_t* order, QEL_BOOL* mandatory) {
  if (szRelId == nullptr) return 0;
  const RelName* match = nullptr;
  size_t nLength = 0;
  for (const RelName& r : kRelNames)
    if (szRelId[0] == r.szName[0] && strncmp(szRelId, r.szName, nLength = strlen(r.szName)) == 0) {
      match = &r;
      break;
    }
  if (match == nullptr) return 0;
  // The separator after the name is skipped only when there is one: an id
  // that ends with the name has nothing more to read.
  const char* rest = szRelId + nLength;
  const char* after = *rest != '\0' ? rest + 1 : rest;
  *reltype = match->reltype;
  if (match->reltype == REL_SELECT) {
    *relcond = RELCOND_NONE;
    // As "%d" reads it: blanks, a sign and decimal digits, kept as an int.
    char* end = nullptr;
    const long n = *rest != '\0' ? strtol(after, &end, 10) : 0;
    *order = end != nullptr && end != after ? static_cast<int32_t>(n) : -1;
  } else {
    *order = -1;
    *relcond = RELCOND_NONE;
    if (*rest != '\0')
      for (const CondName& c : kCondNames)
        if (strcmp(after, c.szName) == 0) {
          *relcond = c.relcond;
          break;
        }
  }
  *mandatory = 0;
  return 1;
}

const char* actualizedRelId(int32_t reltype, int32_t relcond, bool noPlainMember) {
  static char s_szRelId[40];
  const char* szName;
  switch (reltype) {
    case REL_DEPENDSON:
      szName = noPlainMember ? "DependsOn/Chosen" : "DependsOn";
      break;
    case REL_STARTSAFTER:
      szName = "StartsAfter";
      break;
    case REL_HASMEMBER:
      szName = "HasMember";
      break;
    case REL_COLLOCATED:
      szName = "Collocated";
      break;
    case REL_AFFINITY:
      szName = "Affinity";
      break;
    case REL_ANTI_COLLOCATED:
      szName = "AntiCollocated";
      break;
    case REL_ANTI_AFFINITY:
      szName = "AntiAffinity";
      break;
    case REL_ISSTARTABLE:
      szName = "IsStartable";
      break;
    case REL_STOPSAFTER:
      szName = "StopsAfter";
      break;
    case REL_FORCEDOWN:
      szName = "ForceDown";
      break;
    case REL_COLLOCATEDSITE:
      szName = "CollocatedSite";
      break;
    case REL_ANTICOLLOCATEDSITE:
      szName = "AntiCollocatedSite";
      break;
    default:
      return nullptr;
  }
  // The name, then "/" and the condition's, cut to the buffer.
  size_t n = 0;
  const auto put = [&n](const char* sz) {
    while (*sz != '\0' && n < sizeof s_szRelId - 1) s_szRelId[n++] = *sz++;
  };
  const char* szCond = relcond != RELCOND_NONE ? condName(relcond) : nullptr;
  if (relcond != RELCOND_NONE && szCond == nullptr) return nullptr;
  put(szName);
  if (szCond != nullptr) {
    put("/");
    put(szCond);
  }
  s_szRelId[n] = '\0';
  return s_szRelId;
}

resource_structure* locateBindResource(const char* szId, uint32_t numBindResources,
                                       resource_structure* arrBindResources) {
  if (szId == nullptr || arrBindResources == nullptr) return nullptr;
  for (uint32_t i = 0; i < numBindResources; ++i)
    if (arrBindResources[i].name == szId) return &arrBindResources[i];
  return nullptr;
}

BindRecordIndex::BindRecordIndex(resource_structure* arr, uint32_t n) : iv_arr(arr) {
  size_t cap = 16;
  iv_shift = 60;
  while (3 * cap < 4 * static_cast<size_t>(n)) cap <<= 1, --iv_shift;
  iv_slots.assign(cap, Slot());
  for (uint32_t k = 0; k < n; ++k) {
    const char* sz = arr[k].name;
    if (sz == nullptr) continue;
    size_t i = slotOf(sz);
    while (iv_slots[i].szName != nullptr && iv_slots[i].szName != sz) i = (i + 1) & (cap - 1);
    if (iv_slots[i].szName == nullptr) iv_slots[i] = Slot{sz, k};
  }
}

resource_structure* BindRecordIndex::find(const char* szName) const {
  if (szName == nullptr) return nullptr;
  const size_t mask = iv_slots.size() - 1;
  for (size_t i = slotOf(szName); iv_slots[i].szName != nullptr; i = (i + 1) & mask)
    if (iv_slots[i].szName == szName) return &iv_arr[iv_slots[i].uRecord];
  return nullptr;
}

// Fibonacci hashing of the address: interned texts lie 8-byte aligned.
size_t BindRecordIndex::slotOf(const char* szName) const {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(szName) >> 3) * 0x9E3779B97F4A7C15ull >> iv_shift);
}

int expandForwardRelsForBinder(const char* szRelId, QelResource* pPartner, void* pData) {
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
  if (pPartner == nullptr || !parseRelForBinder(szRelId, &reltype, &relcond, &order, &mandatory)) return 1;
  expandForwardRel(reltype, pPartner, static_cast<QelResource*>(pData));
  return 1;
}

namespace {

void expandForwardRel(int32_t reltype, QelResource* pPartner, QelResource* pResource) {
  QelResource* pBind = nullptr;
  QelResource* pNode = nullptr;
  QelResource* pExclude = nullptr;
  if (reltype == REL_SELECT) {
    pBind = pResource;
    pNode = pPartner->runsOn();
    pExclude = pPartner;
  } else if (reltype == REL_RUNSON) {
    pBind = pResource;
    pNode = pPartner;
    pExclude = pResource;
  }
  if (pBind != nullptr && pNode != nullptr &&
      (var(pBind, QelLogic::ObservedStatus::cv_hVariableId) & OBS_STARTED) == 0 &&
      pBind->hasVorlaGroupExcludedNode(idText(pNode))) {
    setNumber(pExclude, QelLogic::BindingStatus::cv_hVariableId, QelLogic::BindingStatus::Bit::Excluded);
    traceParts("Move: Exclude ", idText(pExclude));
  }
  if (QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
}

}  // namespace

int expandBackwardRelsForBinder(const char* szRelId, QelResource* pPartner, void*) {
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
  if (pPartner == nullptr || !parseRelForBinder(szRelId, &reltype, &relcond, &order, &mandatory)) return 1;
  if (reltype == REL_RUNSON) return 1;
  if (reltype == REL_SELECT && var(pPartner, QelLogic::ResourceControllable::cv_hVariableId) == 1) return 1;
  if (QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
  return 1;
}

int expandBackwardRelsOfFixedForBinder(const char* szRelId, QelResource* pPartner, void*) {
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
  if (pPartner == nullptr || !parseRelForBinder(szRelId, &reltype, &relcond, &order, &mandatory)) return 1;
  if (reltype == REL_SELECT && QelStructure::current != nullptr) QelStructure::current->addForBinding(pPartner);
  return 1;
}

int countRelsForBinder(const char* szRelId, const char*, void* pData) {
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
  if (parseRelForBinder(szRelId, &reltype, &relcond, &order, &mandatory)) ++*static_cast<uint32_t*>(pData);
  return 1;
}

int setupRelsForBinder(const char* szRelId, const char* szPartnerId, void* pData) {
  int32_t reltype, relcond, order;
  QEL_BOOL mandatory;
  if (!parseRelForBinder(szRelId, &reltype, &relcond, &order, &mandatory)) return 1;
  setupRel(static_cast<SetupRelsForBinderContext*>(pData), szPartnerId, reltype, relcond, order, mandatory);
  return 1;
}

namespace {

void setupRel(SetupRelsForBinderContext* ctx, const char* szPartnerId, int32_t reltype, int32_t relcond,
              int32_t order, QEL_BOOL mandatory) {
  if (ctx->pBindRel == nullptr || ctx->pBindRel == ctx->pBindRelEnd) return;
  resource_structure* sup = nullptr;
  if (ctx->pByName != nullptr) {
    if (szPartnerId != nullptr) sup = ctx->pByName->find(szPartnerId);
  } else {
    sup = locateBindResource(szPartnerId, ctx->numBindResources, ctx->arrBindResources);
  }
  if (sup == nullptr) return;  // outside the problem: no record used
  resource_structure* dep = ctx->pDependentBindRes;
  binder_link_relationship(ctx->pBindRel, dep, sup, binderType(reltype, dep, sup), relcond, order);
  ctx->pBindRel->mandatory = mandatory;
  ++ctx->pBindRel;
}

}  // namespace

namespace {

// The variables the record is filled from before the fill writes any:
// read one by one, or all in one walk of the resource's variables.
namespace Fill {
enum Field : uint32_t {
  Observed,
  Desired,
  RequiredOnline,
  Binding,
  Color,
  Disallowed,
  Controllable,
  InSync,
  Nature,
  Constraint,
  Priority,
  MembersUnbound,
  MembersForcedDown,
  Policy,
  Ordering,
  UsageLimit,
  Excluded,
  Mandatory,
  Move,
  Primary,
  kCount
};
static_assert(kCount <= 32, "a field is a bit of a word");
}  // namespace Fill

QelImmStr::Handle* fillHandle(uint32_t f) {
  switch (f) {
    case Fill::Observed:
      return QelLogic::ObservedStatus::cv_hVariableId;
    case Fill::Desired:
      return QelLogic::DesiredStatus::cv_hVariableId;
    case Fill::RequiredOnline:
      return QelLogic::Correlation::RequiredOnline::cv_hVariableId;
    case Fill::Binding:
      return QelLogic::BindingStatus::cv_hVariableId;
    case Fill::Color:
      return QelLogic::ColorFlag::cv_hVariableId;
    case Fill::Disallowed:
      return QelLogic::ResourceDisallowed::cv_hVariableId;
    case Fill::Controllable:
      return QelLogic::ResourceControllable::cv_hVariableId;
    case Fill::InSync:
      return QelLogic::CorrelationIsInSync::cv_hVariableId;
    case Fill::Nature:
      return QelLogic::ResourceNature::cv_hVariableId;
    case Fill::Constraint:
      return QelLogic::BindingConstraint::cv_hVariableId;
    case Fill::Priority:
      return QelLogic::BindingPriority::cv_hVariableId;
    case Fill::MembersUnbound:
      return QelLogic::VorlaMembersUnbound::cv_hVariableId;
    case Fill::MembersForcedDown:
      return QelLogic::VorlaMembersForcedDown::cv_hVariableId;
    case Fill::Policy:
      return QelLogic::BindingPolicy::cv_hVariableId;
    case Fill::Ordering:
      return QelLogic::OrderingFlag::cv_hVariableId;
    case Fill::UsageLimit:
      return QelLogic::UsageLimit::cv_hVariableId;
    case Fill::Excluded:
      return QelLogic::ExcludedFlag::cv_hVariableId;
    case Fill::Mandatory:
      return QelLogic::BindingMandatory::cv_hVariableId;
    case Fill::Move:
      return QelLogic::VorlaMove::cv_hVariableId;
    case Fill::Primary:
      return QelLogic::PrimaryFlag::cv_hVariableId;
    default:
      return nullptr;
  }
}

// The fill's variables of one resource at a time, read in one walk: their
// identifiers' texts (one text to an identifier) in an open-addressed
// table, taken once a cycle.
class FillVariables {
 public:
  FillVariables() {
    for (uint32_t f = 0; f < Fill::kCount; ++f) {
      QelImmStr::Handle* h = fillHandle(f);
      if (h == nullptr) continue;  // never a variable's: it reads 0
      const char* sz = static_cast<const char*>(QelImmStr::getText(h));
      size_t i = slotOf(sz);
      while (iv_texts[i] != nullptr && iv_texts[i] != sz) i = (i + 1) & (kSlots - 1);
      iv_texts[i] = sz;
      iv_fields[i] |= 1u << f;  // two fields of one identifier read one variable
    }
  }
  void read(const QelResource* p) {
    for (uint32_t& v : iv_values) v = 0;
    p->forEachVariable(&take, this);
  }
  uint32_t get(Fill::Field f) const { return iv_values[f]; }

 private:
  static constexpr size_t kSlots = 64;  // a power of two, over twice the fields
  static size_t slotOf(const char* sz) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(sz) >> 3) * 0x9E3779B97F4A7C15ull >> 58);
  }
  static int take(const char* szId, uint32_t uNumber, const char*, void* pContext) {
    auto* self = static_cast<FillVariables*>(pContext);
    for (size_t i = slotOf(szId); self->iv_texts[i] != nullptr; i = (i + 1) & (kSlots - 1))
      if (self->iv_texts[i] == szId) {
        for (uint32_t m = self->iv_fields[i]; m != 0; m &= m - 1) self->iv_values[__builtin_ctz(m)] = uNumber;
        break;
      }
    return 1;
  }
  const char* iv_texts[kSlots] = {};
  uint32_t iv_fields[kSlots] = {};  // the fields of the identifier, a bit each
  uint32_t iv_values[Fill::kCount] = {};
};

template <class Get>
void fillRecord(resource_structure* r, QelResource* p, bool fFirstBindCycle, bool* pfInMove, Get get) {
  typedef QelLogic::ObservedStatus::Bit Obs;
  typedef QelLogic::BindingStatus::Bit Bst;
  memset(r, 0, sizeof *r);  // records, links, option and counters start empty
  r->name = idText(p);
  r->resQEL = p;
  r->observed_status = get(Fill::Observed);
  const uint32_t uDesired = get(Fill::Desired);
  const uint32_t uRequiredOnline = get(Fill::RequiredOnline);
  r->desired_status = uDesired == 2 && uRequiredOnline == 2 ? 1 : uDesired;
  r->binding_status = get(Fill::Binding) & ~0x200u;
  if (r->binding_status == Bst::Excluded) {
    r->observed_status = Obs::StandBy;
    r->binding_status = Bst::Unwanted;
  }
  r->color = get(Fill::Color);

  uint32_t nature = 0;
  if (get(Fill::Disallowed) != 0) nature |= NAT_DISALLOWED;
  if (get(Fill::Controllable) == 1) nature |= NAT_UNCONTROLLABLE;
  if (get(Fill::InSync) == 1) nature |= NAT_NOT_IN_SYNC;
  typedef QelLogic::ResourceNature::Nature Nat;
  switch (get(Fill::Nature) & ~0xC00u) {
    case Nat::Fixed:
      nature |= NAT_FIXED | NAT_UNGROUPED;
      break;
    case Nat::Floating:
      nature |= NAT_FLOATING | NAT_UNGROUPED;
      break;
    case Nat::Concurrent:
      nature |= NAT_CONCURRENT | NAT_UNGROUPED;
      break;
    case Nat::VorlaGroup:
      nature |= NAT_GROUP;
      switch (get(Fill::Constraint)) {
        case 1:
          nature |= NAT_COLLOCATED_MEMBERS;
          break;
        case 2:
          nature |= NAT_AFFINITY_MEMBERS;
          break;
        case 4:
          nature |= NAT_ANTI_AFFINITY_MEMBERS;
          break;
        case 8:
          nature |= NAT_ANTI_COLLOCATED_MEMBERS;
          break;
        case 16:
          nature |= NAT_SERVER_GROUP;
          break;
        default:
          break;
      }
      break;
    case Nat::Equivalency:
      if (p->getVariable("%bd:inGroup") == 2) {
        nature |= NAT_CONCURRENT | NAT_UNGROUPED;
        traceParts(" Concurrent ", r->name);
      } else {
        nature |= NAT_EQUIVALENCY | NAT_UNGROUPED;
      }
      break;
    case Nat::Node:
      nature |= NAT_NODE;
      break;
    default:
      break;
  }
  r->nature = nature;
  // The give-up of the last cycle is this cycle's to repeat: a placement
  // that keeps the resource writes Unbound in its place.
  if ((nature & (NAT_FLOATING | NAT_CONCURRENT)) && r->binding_status == Bst::Sacrifical)
    r->binding_status = BST_SACRIFICAL_BEFORE;

  // The adjustment is made in 64 bits and held to the 32-bit range, so the
  // extreme priorities keep their order.
  int64_t priority = static_cast<int32_t>(get(Fill::Priority));
  if ((fFirstBindCycle || get(Fill::MembersUnbound) == 1) &&
      (r->observed_status & (Obs::Starting | Obs::Available | Obs::Degraded)) != 0 &&
      get(Fill::MembersForcedDown) != 2) {
    priority += 10;
    r->raised = 1;
  } else if ((r->observed_status & OBS_NOT_STARTABLE & 0xFFFF) != 0)
    priority -= 10;
  r->priority = QelMoveGroup::clampToInt32(priority);

  r->selPol = get(Fill::Policy);
  if (nature & (NAT_FLOATING | NAT_CONCURRENT)) r->selPol |= 0x80;
  r->ordering = get(Fill::Ordering);
  r->usage_limit = get(Fill::UsageLimit);
  // Every bound DependsOn holder of a resource in the set is in the set
  // too (the expansion follows the binder's relationships both ways), and
  // its decision charges it again this cycle: the count the last cycle
  // wrote is not carried, or a holder that stays bound counts twice.
  r->usage_count = 0;
  r->usage_test = 0;
  r->excluded = static_cast<QEL_BOOL>(get(Fill::Excluded));
  r->mandatory = static_cast<QEL_BOOL>(get(Fill::Mandatory));
  r->move_origin = (get(Fill::Move) & 0x80000000u) != 0 ? 1 : 0;
  if (r->move_origin && pfInMove != nullptr) *pfInMove = true;
  r->required_online = uRequiredOnline == 2 ? 1 : 0;
  r->primary = static_cast<QEL_BOOL>(get(Fill::Primary));
  setNumber(p, QelLogic::PrimaryFlag::cv_hVariableId, 0);
  r->inForceDown = uDesired == 2 && var(p, QelLogic::AgentRequest::DesiredStatusForceDown::cv_hVariableId) == 1;
  if (r->excluded != 0 &&
      (r->inForceDown == 1 ||
       ((r->observed_status & OBS_STARTED) != 0 && var(p, QelLogic::AggregateIsConcurrent::cv_hVariableId) == 1 &&
        var(p, QelLogic::Correlation::DependencyStop::cv_hVariableId) == 1))) {
    traceParts(" Dropped excluded flag for resource ", r->name);
    r->excluded = 0;
  }
  r->hasNoMember = var(p, QelLogic::VorlaHasNoMembers::cv_hVariableId) == 2 ? 1 : 0;
  r->noControlAndUnbindable = var(p, QelLogic::NoControlAndUnbindable::cv_hVariableId) == 2 ? 1 : 0;
  r->isIndependent = var(p, QelLogic::VorlaHasNoDependencies::cv_hVariableId) == 2 ? 1 : 0;
  setNumber(p, QelLogic::BindParticipationFlag::cv_hVariableId, 1);
}

}  // namespace

void binder_fill_resource(resource_structure* r, QelResource* p, bool fFirstBindCycle, bool* pfInMove) {
  fillRecord(r, p, fFirstBindCycle, pfInMove,
             [p](Fill::Field f) { return var(p, fillHandle(f)); });
}

void QelStructure::bindResources() {
  QelBinderMemory* pMemory = iv_pBinderMemory;
  if (pMemory == nullptr) return;
  QelBinderMemory::current = pMemory;

  // History lines wait for the next one while the bind runs (see
  // recordBindLine); the last goes in on every exit, after the closing's.
  // A failure to record it then ends nothing: the line is lost.
  struct LinesWait {
    QelStructure* s;
    explicit LinesWait(QelStructure* p) : s(p) { s->letBindLinesWait(true); }
    ~LinesWait() {
      try {
        s->letBindLinesWait(false);
      } catch (...) {
      }
    }
  } linesWait(this);

  // The closing holds on every exit: once the last problem is released,
  // this cycle's problem (none so far) takes its place; the string pool is
  // cleared in any case.
  struct Closing {
    QelBinderMemory* pMemory;
    binding_problem_structure* bp = nullptr;
    bool fBegun = false;
    ~Closing() {
      g_pRecords = nullptr;
      g_uRecords = 0;
      if (fBegun)
        binder_end_cycle(bp);
      else
        qel_clear_mempool(pMemory->pool());
    }
  } closing{pMemory};

  typedef QelListFor<QelStructure, QelResource>::Element ListElement;
  auto walk = [this](auto visit) {
    for (QelResource* p = iv_collOfBindings.getFirstElement(); p != nullptr;
         p = static_cast<ListElement*>(p)->getListNextElement())
      visit(p);
  };
  // The closure of the queued resources, in breadth-first order: online
  // resources pull in what selects them, then every binder partner.
  // The walks enter only the relationships whose links they act on.
  RelIdParses parses;
  walk([&parses](QelResource* p) {
    if (var(p, QelLogic::ObservedStatus::cv_hVariableId) & OBS_ONLINE) {
      ExpandWalk w{p, &parses, nullptr};
      p->forEachRelationshipPartner3(QelRelationship::BACKWARD, &expandSelectors, &w, &expandSelected);
    }
  });
  // The forward walk of each resource also reads its binder relationships:
  // forward[first[k]] up to forward[first[k + 1]] are those of the k-th
  // resource of the list.
  std::vector<ForwardRel> forward;
  std::vector<uint32_t> first;
  walk([&](QelResource* p) {
    ExpandWalk w{p, &parses, &forward};
    first.push_back(static_cast<uint32_t>(forward.size()));
    p->forEachRelationshipPartner3(QelRelationship::FORWARD, &expandForward, &w, &expandsForward);
    p->forEachRelationshipPartner3(QelRelationship::BACKWARD, &expandBackward, &w, &expandsBackward);
  });

  binder_begin_cycle();
  closing.fBegun = true;
  g_pRecords = nullptr;
  g_uRecords = 0;

  const uint32_t n = iv_collOfBindings.numberOfElements();
  traceParts("Added #", std::to_string(n), " resources to bind set");
  resource_structure* arr = binder_resource_array(static_cast<int32_t>(n));
  if (arr == nullptr) {
    // No records: the queue still empties, or the evaluation would come back.
    iv_collOfBindings.removeAll();
    return;
  }

  bool fInMove = false;
  uint32_t i = 0;
  // The expansion walked every resource of the list once, in list order;
  // should the list have changed since, the relationships are read again
  // as the records are filled.
  const bool fCollected = first.size() == n;
  if (!fCollected) {
    forward.clear();
    first.clear();
  }
  CollectRels collect{&forward, &parses};
  FillVariables vars;
  // The variables written while filling may have watchers; a resource they
  // queue meanwhile has no record and waits for the next cycle.
  walk([&](QelResource* p) {
    if (i == n) return;
    if (!fCollected) {
      first.push_back(static_cast<uint32_t>(forward.size()));
      p->forEachRelationshipPartner(QelRelationship::FORWARD, &collectRelsForBinder, &collect);
    }
    vars.read(p);
    fillRecord(&arr[i++], p, iv_firstBindCycle, &fInMove, [&vars](Fill::Field f) { return vars.get(f); });
    addForBindLoopProtection(p);
  });
  while (first.size() < n + 1) first.push_back(static_cast<uint32_t>(forward.size()));
  const uint32_t uRels = static_cast<uint32_t>(forward.size());
  for (uint32_t k = 0; k < n; ++k) iv_collOfBindings.remove(arr[k].resQEL);
  g_pRecords = arr;
  g_uRecords = n;

  // Every record is written below: those of the relationships set up by
  // the links, the rest (partners outside the set) zeroed.
  relationship_structure* rels =
      uRels != 0 ? binder_relationship_array(static_cast<int32_t>(uRels), false) : nullptr;
  if (uRels == 0 || rels != nullptr) {
    // One lookup per relationship: the records by name, not a scan each.
    const BindRecordIndex byName(arr, n);
    SetupRelsForBinderContext ctx{rels, n, arr, nullptr, rels != nullptr ? rels + uRels : nullptr, &byName};
    for (uint32_t k = 0; k < n; ++k) {
      ctx.pDependentBindRes = &arr[k];
      for (uint32_t j = first[k]; j < first[k + 1]; ++j) {
        const ForwardRel& r = forward[j];
        setupRel(&ctx, r.szPartnerId, r.reltype, r.relcond, r.order, r.mandatory);
      }
    }
    if (rels != nullptr)
      memset(static_cast<void*>(ctx.pBindRel), 0,
             static_cast<size_t>(rels + uRels - ctx.pBindRel) * sizeof(relationship_structure));
  }
  iv_firstBindCycle = false;

  // Without its relationship records the problem is not built.
  QEL_BOOL fSolved = 0;
  if (uRels == 0 || rels != nullptr)
    binder_solve_cycle(arr, static_cast<int32_t>(n), rels, static_cast<int32_t>(uRels),
                       static_cast<int32_t>(pMemory->traceLevel()), &runResolver, &closing.bp, &fSolved);
  binding_problem_structure* bp = closing.bp;
  // Binding subgroups are independent: the solved ones are applied even
  // when others have no solution, whose resources the binder marked.
  const bool solved = bp != nullptr && fSolved;
  bool placed = false;
  for (option_table_structure* t = bp != nullptr && !solved ? bp->opt : nullptr; t != nullptr && !placed; t = t->next)
    placed = t->beside_failure;
  if (bp != nullptr && (solved || bp->num_solved > 0 || placed))
    binder_apply_solution(bp, arr, n, fInMove);
  else
    binder_apply_no_solution(arr, n, fInMove);
}
