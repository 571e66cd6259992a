/*
 * Interns the engine's fixed texts through one table, s_entries, and finds their handles again
 * without a dictionary search. acquireHandles writes a handle through the pointer in each entry;
 * releaseHandles gives it back by the same route and sets it to null. locateHeldHandle turns a
 * text into an index into s_entries, first by a guess from the text's address, then through the
 * Vocabulary hash table, and reads the handle at that moment. Both caches hold indexes, not
 * handles, so they stay valid when handles are released and acquired anew. The rest translates
 * status bits to numbers and automater orders to request orders.
 */
#include "resource/QelLogic.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "containers/QelImmStrIndex.h"
#include "resource/QelVariable.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic L;

// How a text is interned: by the structure's dictionary (a name, text or
// message) or as a variable identifier.
enum Route { NAME, VAR };

// One text and the place of its handle. ph points at the class-wide handle member, so the table
// can be const while the handles come and go. The route is stored because a handle has to be
// released the way it was acquired.
struct Entry {
  const char* szText;
  QelImmStr::Handle** ph;
  Route route;
};

// The macros paste member names together: N(L::Time::Local, Id) becomes L::Time::Local::cv_szId
// with &L::Time::Local::cv_hId. A text and its handle therefore have to share the ending after
// cv_sz and cv_h.
#define N(E, M) {E::cv_sz##M, &E::cv_h##M, NAME}
#define V(E) {E::cv_szVariableId, &E::cv_hVariableId, VAR}
// One element of a text array. The arrays are defined further down but with constant initialisers,
// so they are filled before any dynamic initialisation of this table could read them.
#define T(E, i) {E::cv_szText[i], &E::cv_hText[i], NAME}
// A single text that takes the variable route although its members are called cv_szText and
// cv_hText.
#define TV(E) {E::cv_szText, &E::cv_hText, VAR}

// Every entry, in the order the handles are acquired.
const Entry s_entries[] = {
    N(L::Time::Local, Id), N(L::Resource::QelGlobals, Id), N(L::Resource::Cluster, Id),
    N(L::Relationship::Subscribe, Id), N(L::Relationship::SubscribeEvent, Id),
    N(L::Relationship::Bind, Id), N(L::Relationship::Selects, Id), N(L::Relationship::RunsOn, Id),
    N(L::Relationship::Uses, Id), N(L::Relationship::Collocated, Id),
    N(L::Relationship::CollocatedSite, Id), N(L::Relationship::Affinity, Id),
    N(L::Relationship::AntiAffinity, Id), N(L::Relationship::AntiCollocated, Id),
    N(L::Relationship::AntiCollocatedSite, Id), N(L::Relationship::IsStartable, Id),
    N(L::Relationship::Shadow, Id), N(L::Relationship::MakesWay, Id),
    N(L::Relationship::HasMonitor, Id), N(L::Relationship::Health, Id),
    N(L::Relationship::Redundancy, Id), N(L::Relationship::Cleanup, Id),
    N(L::Relationship::DependsOn, Id), N(L::Relationship::StartsAfter, Id),
    N(L::Relationship::StopsAfter, Id), N(L::Relationship::ForceDown, Id),
    N(L::Relationship::IfOnline, Id), N(L::Relationship::IfOffline, Id),
    N(L::Relationship::IfNotOnline, Id), N(L::Relationship::IfNotOffline, Id),
    N(L::Relationship::HasMember, Id), N(L::Relationship::BindHasMember, Id),
    N(L::Relationship::IsScheduling, Id), N(L::Relationship::IsScheduling::Disabled, Id),
    V(L::Correlation::RequiredOnline), V(L::Correlation::DependencyStop), V(L::Correlation::IsViable),
    V(L::Correlation::Footprint),
    N(L::AgentRole::GroupObserver, Id), N(L::AgentRole::GroupAutomater, Id),
    N(L::AgentRequest::DesiredStatus, Id), N(L::AgentRequest::DesiredStatusForceDown, VariableId),
    N(L::AgentRequest, VarDefaultRequestLockText),
    {L::AgentRequest::DesiredStatus::cv_szVarRequestDescriptor,
     &L::AgentRequest::DesiredStatus::cv_hVarRequestDescriptor, VAR},
    V(L::AgentComms::WordEncoding), V(L::AgentComms::CharEncoding), V(L::DesiredStatus),
    V(L::ObservedStatus), V(L::BindingStatus),
    T(L::ObservedStatus, 0), T(L::ObservedStatus, 1), T(L::ObservedStatus, 2), T(L::ObservedStatus, 3),
    T(L::ObservedStatus, 4), T(L::ObservedStatus, 5), T(L::ObservedStatus, 6), T(L::ObservedStatus, 7),
    T(L::ObservedStatus, 8), T(L::ObservedStatus, 9), T(L::ObservedStatus, 10), T(L::ObservedStatus, 11),
    T(L::ObservedStatus, 12), T(L::ObservedStatus, 13), T(L::ObservedStatus, 14),
    T(L::BindingStatus, 0), T(L::BindingStatus, 1), T(L::BindingStatus, 2), T(L::BindingStatus, 3),
    T(L::BindingStatus, 4), T(L::BindingStatus, 5), T(L::BindingStatus, 6), T(L::BindingStatus, 7),
    T(L::BindingStatus, 8),
    V(L::StartableStatus), V(L::OperationalStatus), V(L::CorrelationIsInSync), V(L::StartableGroupFlag),
    V(L::FailedGroupFlag), V(L::ResourceNature), V(L::ResourceDisallowed), V(L::ResourceControllable),
    V(L::ResourceInitialEvent), V(L::BindingPriority), V(L::BindingConstraint), V(L::BindingPolicy),
    V(L::BindingMandatory), V(L::UsageLimit), V(L::UsageCount), V(L::ExcludedFlag), V(L::SysGoneFlag),
    V(L::ChosenFlag), V(L::ColorFlag), V(L::OrderingFlag), V(L::PrimaryFlag), V(L::BusyFlag),
    V(L::BindParticipationFlag), V(L::AutomationFlag), V(L::ExternalStartFlag), V(L::ExternalStopFlag),
    V(L::GroupSerialFlag), V(L::SuspendedRegistrationFlag), V(L::VorlaConfigPointer),
    V(L::VorlaMembersUnbound), V(L::VorlaMembersForcedDown), V(L::AnyMemberNeedsRecovery),
    V(L::NoControlAndUnbindable), V(L::AggregateIsConcurrent), V(L::SystemIsStopping),
    V(L::DefaultDesired),
    T(L::StartableGroupFlag, 0), T(L::StartableGroupFlag, 1), T(L::StartableGroupFlag, 2),
    T(L::Group::Mode, 0), T(L::Group::Mode, 1),
    V(L::Group::Mode), V(L::Group::Nature), V(L::Group::Passive), TV(L::Group::Passive::ConfigActive),
    TV(L::Group::Passive::ConfigPassive), V(L::Group::TieBreaker), V(L::Group::PriorityToStart),
    V(L::Group::TraceFlag), V(L::AttributeDescription), V(L::AttributeCategory), V(L::AttributeSubType),
    V(L::AttributeCodeVersion), V(L::AttributeTracingLevel), V(L::VorlaMove), V(L::VorlaMoveNodeList),
    V(L::VorlaExcludeList), V(L::VorlaInMoveScope), V(L::VorlaForceGroupEvaluation),
    V(L::VorlaOrderBindPhase), V(L::ExpectedFreeMSUS), V(L::VorlaClusterActualEvalPhase),
    V(L::VorlaClusterMaximalEvalPhase), V(L::VorlaDetectInhibitedNonMandatory), V(L::VorlaHasNoMembers),
    V(L::VorlaHasNoDependencies), V(L::History::LastDiscarded),
    N(L::History::ResourceDeleted, Message), N(L::History::TakeoverProcess, Message),
    N(L::History::TimerExpired, Message), N(L::History::AvailTgtAdjReduced, Message),
    N(L::History::AvailTgtAdjZeroed, Message), N(L::History::SatisTgtAdjReduced, Message),
    N(L::History::SatisTgtAdjZeroed, Message),
    N(L::Message::RequestSatisfy, Id), N(L::Message::RequestTimeout, Id),
    N(L::Message::RequestTimeoutCancel, Id), N(L::Message::RequestExpired, Id),
};

#undef N
#undef V
#undef T
#undef TV

// Needs QelStructure::current unless the text is null. Null texts do occur: the last two numbers
// of ObservedStatus and the szText of the default request variables have none, and their handles
// stay null.
QelImmStr::Handle* acquireName(const char* szText) {
  return szText != nullptr ? QelStructure::current->acquireHandle(szText) : nullptr;
}

// The entries by text: open addressing over the dictionary's own hash, at
// most a quarter full, so that a text of no entry mostly costs one probe.
class Vocabulary {
 public:
  // Built by the first lookup, once even if two threads arrive together, and not deleted, so
  // lookups during static destruction still find it.
  static const Vocabulary& instance() {
    static const Vocabulary* const p = new Vocabulary;
    return *p;
  }
  // The entry of the n bytes at sz, or -1.
  int entryOf(const char* sz, size_t n) const {
    const uint32_t uHash = QelImmStrIndex::hashOf(sz, n);
    // Linear probing with wrap-around: a hash ending in 0xBFF starts at 0xBFF & 0x3FF = slot 1023,
    // and the next probe is (1023 + 1) & 1023 = slot 0.
    for (size_t i = uHash & kMask;; i = (i + 1) & kMask) {
      const Slot& slot = iv_aSlots[i];
      // Entries are not removed from the table, so a free slot proves that the text is not further
      // along. The free slots are also what ends this loop for an unknown text.
      if (slot.nEntry < 0) return -1;
      // The equal length keeps memcmp inside the entry's text and means that sz needs no
      // terminator.
      if (slot.uHash == uHash && slot.uLength == n && std::memcmp(s_entries[slot.nEntry].szText, sz, n) == 0)
        return slot.nEntry;
    }
  }

 private:
  // kSlots has to stay a power of two, or kMask no longer reaches every slot.
  static constexpr size_t kSlots = 1024, kMask = kSlots - 1;
  // 1024 slots allow 256 entries; a larger vocabulary needs a larger kSlots.
  static_assert(std::size(s_entries) * 4 <= kSlots, "the table is at most a quarter full");
  struct Slot {
    uint32_t uHash = 0;
    uint32_t uLength = 0;
    int nEntry = -1;  // -1: free
  };

  Vocabulary() {
    for (int i = 0; i < int(std::size(s_entries)); ++i) {
      const char* sz = s_entries[i].szText;
      // A null text cannot be a key, so ObservedStatus numbers 13 and 14 have no slot here and are
      // not returned by entryOf.
      if (sz == nullptr) continue;
      const size_t n = std::strlen(sz);
      // The search works on the half-built table because slots start out free.
      if (entryOf(sz, n) >= 0) continue;  // the same text again: the first entry's handle
      const uint32_t uHash = QelImmStrIndex::hashOf(sz, n);
      size_t j = uHash & kMask;
      while (iv_aSlots[j].nEntry >= 0) j = (j + 1) & kMask;
      iv_aSlots[j] = {uHash, uint32_t(n), i};
    }
  }

  Slot iv_aSlots[kSlots];
};

// The entry last found for a text at an address, by a hash of the address:
// a guess, which a comparison with the entry's text confirms. Each field is
// written on its own, so a reader may pair an address with another one's
// entry; that, too, only fails the comparison.
struct Recent {
  std::atomic<const char*> psz{nullptr};
  std::atomic<int> nEntry{-1};
};
Recent s_recent[256];

}  // namespace

QelImmStr::Handle* QelLogic::locateHeldHandle(const char* szText) {
  if (szText == nullptr) return nullptr;
  // The upper 8 bits of the 64-bit product give an index from 0 to 255, the size of s_recent.
  // Address 1, for example, yields 0x9E = 158.
  Recent& r = s_recent[(reinterpret_cast<uintptr_t>(szText) * UINT64_C(0x9E3779B97F4A7C15)) >> 56];
  if (r.psz.load(std::memory_order_relaxed) == szText) {
    const int n = r.nEntry.load(std::memory_order_relaxed);
    // The same address does not mean the same text, since a caller's buffer may have been
    // refilled, so the text is compared before the entry is believed. The handle returned is the
    // stored one; no use is added for the caller.
    if (n >= 0 && std::strcmp(s_entries[n].szText, szText) == 0) return *s_entries[n].ph;
  }
  // A text outside the vocabulary is not remembered, so it pays for strlen and the probe at every
  // call.
  const int n = Vocabulary::instance().entryOf(szText, std::strlen(szText));
  if (n < 0) return nullptr;
  r.nEntry.store(n, std::memory_order_relaxed);
  r.psz.store(szText, std::memory_order_relaxed);
  return *s_entries[n].ph;
}

// Indexed by Num: the order of the values has to follow that enumeration.
const uint32_t QelLogic::DesiredStatus::cv_xlatNum2Bit[Num::_TOTAL_] = {0x0, 0x1, 0x2};

// Indexed by Num. The last two numbers, IntStopping and IntSoftDown, have no display text, so
// getText gives null for them.
const char* const QelLogic::ObservedStatus::cv_szText[Num::_TOTAL_] = {
    "Null",     "Unknown", "SysGone",      "SoftDown", "HardDown",  "Starting", "Available", "Degraded",
    "Problem", "Stopping", "WasAvailable", "StandBy",  "Inhibited", nullptr,    nullptr};
// The position is the number: 0x200 stands at index 6, which is Num::Available and the text
// "Available" above.
const uint32_t QelLogic::ObservedStatus::cv_xlatNum2Bit[Num::_TOTAL_] = {
    0x0, 0x1, 0x2, 0x4, 0x8, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000};

const char* const QelLogic::BindingStatus::cv_szText[Num::_TOTAL_] = {
    "None", "Unbound", "Bound", "Unwanted", "Unbindable", "Sacrificed", "Sacrifical", "Waiting", "Excluded"};
// The last value breaks the run of low bits: 0x10000000 is number 8, Excluded.
const uint32_t QelLogic::BindingStatus::cv_xlatNum2Bit[Num::_TOTAL_] = {0x0, 0x1,  0x2,  0x4,       0x8,
                                                                       0x10, 0x20, 0x40, 0x10000000};

const char* const QelLogic::StartableGroupFlag::cv_szText[Num::_TOTAL_] = {
    "Group is startable", "Group start is inhibited", "Group is broken. Automation role(s) not found."};

const char* const QelLogic::Group::Mode::cv_szText[Num::_TOTAL_] = {"Normal operation", "In recovery mode"};

// Expects that no handles are held: a second run without releaseHandles between would overwrite
// the stored ones and lose track of their uses.
void QelLogic::acquireHandles() {
  for (const Entry& e : s_entries)
    *e.ph = e.route == VAR ? QelVariable::acquireHandle(e.szText) : acquireName(e.szText);
  // These variables are outside s_entries, so they need their own loop here and in releaseHandles,
  // and locateHeldHandle does not find their texts.
  for (Group::DefaultRequest::Variable& v : Group::DefaultRequest::cv_vars) {
    v.hId = QelVariable::acquireHandle(v.szId);
    v.hText = acquireName(v.szText);
  }
}

// Undoes acquireHandles entry by entry. Setting the members to null makes locateHeldHandle answer
// null afterwards, although its remembered indexes remain.
void QelLogic::releaseHandles() {
  for (Group::DefaultRequest::Variable& v : Group::DefaultRequest::cv_vars) {
    QelVariable::releaseHandle(v.hId);
    QelImmStr::releaseHandle(v.hText);
    v.hId = v.hText = nullptr;
  }
  for (const Entry& e : s_entries) {
    if (e.route == VAR)
      QelVariable::releaseHandle(*e.ph);
    else
      QelImmStr::releaseHandle(*e.ph);
    *e.ph = nullptr;
  }
}

// Takes exactly one status value; a combination such as 0x3 gives Null.
QelLogic::DesiredStatus::Num::Value QelLogic::DesiredStatus::bit2num(uint32_t uBit) {
  switch (uBit) {
    case Bit::Available: return Num::Available;
    case Bit::Unavailable: return Num::Unavailable;
    default: return Num::Null;
  }
}

QelLogic::ObservedStatus::Num::Value QelLogic::ObservedStatus::bit2num(uint32_t uBit) {
  // Starts at 1 because 0 is the answer for no match. 0x100 is found at index 5, Starting; the
  // combination 0x300 equals no element and gives Null.
  for (uint32_t n = 1; n < Num::_TOTAL_; ++n)
    if (cv_xlatNum2Bit[n] == uBit) return static_cast<Num::Value>(n);
  return Num::Null;
}

QelLogic::BindingStatus::Num::Value QelLogic::BindingStatus::bit2num(uint32_t uBit) {
  // The same exact search: 0x40 gives 7, Waiting, while 0x3 gives None.
  for (uint32_t n = 1; n < Num::_TOTAL_; ++n)
    if (cv_xlatNum2Bit[n] == uBit) return static_cast<Num::Value>(n);
  return Num::None;
}

QelLogic::AgentRequest::DesiredStatus::OrderId::Id
QelLogic::AgentRole::GroupAutomater::OrderId::convertToRequestOrderId(uint32_t uId) {
  typedef AgentRequest::DesiredStatus::OrderId R;
  // The two enumerations number their orders differently, so a cast would be wrong: the
  // automater's MakeUnavailable is 0x2, which among the request orders is MakeUnavailableSO; the
  // result here is 0x4.
  switch (uId) {
    case MakeAvailable: return R::MakeAvailable;
    case MakeUnavailable: return R::MakeUnavailable;
    default: return R::Null;
  }
}
