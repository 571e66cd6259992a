// QelLogic: the fixed vocabulary of the automation policy as the engine knows
// it. Every entry is a scope with no instances whose class-wide members come
// in pairs: a constant text (cv_sz...) and its interned handle (cv_h...) in
// the structure's dictionary. Handles are null until acquireHandles runs and
// hold one use each until releaseHandles; the structure calls both from its
// constructor and destructor, so they always refer to the live structure.
//
// Variable identifiers (cv_szVariableId) are interned on the variable route
// (QelVariable::acquireHandle); names, texts and messages on the
// structure's own dictionary interface. Both reach the same dictionary.
//
// The status families carry their stored values (Bit), dense numbers (Num)
// and, where they have them, display texts indexed by number.
#pragma once

#include <stdint.h>

#include "containers/QelImmStr.h"

// Defines the text and its handle inside the class. Both are inline, so no source file has to
// define them and the text has one address in the whole program, which suits the address guess in
// locateHeldHandle. The handle starts as null and is filled only if the entry is also listed in
// s_entries of QelLogic.cpp.
#define QEL_LOGIC_ID(text)                      \
  static constexpr const char cv_szId[] = text; \
  static inline QelImmStr::Handle* cv_hId = nullptr;
// The pair listed with V in s_entries. One scope can hold this pair beside an identifier or text
// pair, because the member names differ.
#define QEL_LOGIC_VAR(text)                             \
  static constexpr const char cv_szVariableId[] = text; \
  static inline QelImmStr::Handle* cv_hVariableId = nullptr;
// For a scope with a single text, listed with TV. The status families declare cv_szText as an
// array instead, and their elements are listed with T.
#define QEL_LOGIC_TEXT(text)                      \
  static constexpr const char cv_szText[] = text; \
  static inline QelImmStr::Handle* cv_hText = nullptr;
// The pair listed with N(..., Message).
#define QEL_LOGIC_MSG(text)                          \
  static constexpr const char cv_szMessage[] = text; \
  static inline QelImmStr::Handle* cv_hMessage = nullptr;
// Wraps the pair in a struct of its own, so that equal member names of different entries do not
// collide. Entries that need further members, such as Bit or Num, write the struct out and use the
// inner macro.
#define QEL_LOGIC_ENTRY_ID(Name, text) \
  struct Name {                        \
    QEL_LOGIC_ID(text)                 \
  };
#define QEL_LOGIC_ENTRY_VAR(Name, text) \
  struct Name {                         \
    QEL_LOGIC_VAR(text)                 \
  };
#define QEL_LOGIC_ENTRY_MSG(Name, text) \
  struct Name {                         \
    QEL_LOGIC_MSG(text)                 \
  };

class QelLogic {
 public:
  QelLogic() = delete;

  // Interns every text of the vocabulary (each once) and stores its handle.
  static void acquireHandles();
  // Releases the one use of every handle acquireHandles stored.
  static void releaseHandles();
  // The handle held for a text of the vocabulary, found without the
  // dictionary's search (callers mostly pass the same constant texts, so the
  // last one found at the text's address is tried first); null for any
  // other text and while no handles are held.
  static QelImmStr::Handle* locateHeldHandle(const char* szText);

  // Identifiers of relationships, usable as keys: QelResource looks up RunsOn and HasMember by
  // their handles. The text counts, not the struct name, and its case matters: Bind is "bind",
  // Cleanup is "CleanUp" and BindHasMember is "bind/HasMember".
  struct Relationship {
    QEL_LOGIC_ENTRY_ID(Subscribe, "Subscribe")
    QEL_LOGIC_ENTRY_ID(SubscribeEvent, "SubscribeEvent")
    QEL_LOGIC_ENTRY_ID(Bind, "bind")
    QEL_LOGIC_ENTRY_ID(Selects, "Selects")
    QEL_LOGIC_ENTRY_ID(RunsOn, "RunsOn")
    QEL_LOGIC_ENTRY_ID(Uses, "Uses")
    QEL_LOGIC_ENTRY_ID(Collocated, "Collocated")
    QEL_LOGIC_ENTRY_ID(CollocatedSite, "CollocatedSite")
    QEL_LOGIC_ENTRY_ID(Affinity, "Affinity")
    QEL_LOGIC_ENTRY_ID(AntiAffinity, "AntiAffinity")
    QEL_LOGIC_ENTRY_ID(AntiCollocated, "AntiCollocated")
    QEL_LOGIC_ENTRY_ID(AntiCollocatedSite, "AntiCollocatedSite")
    QEL_LOGIC_ENTRY_ID(IsStartable, "IsStartable")
    QEL_LOGIC_ENTRY_ID(Shadow, "Shadow")
    QEL_LOGIC_ENTRY_ID(MakesWay, "MakesWay")
    QEL_LOGIC_ENTRY_ID(HasMonitor, "HasMonitor")
    QEL_LOGIC_ENTRY_ID(Health, "Health")
    QEL_LOGIC_ENTRY_ID(Redundancy, "Redundancy")
    QEL_LOGIC_ENTRY_ID(Cleanup, "CleanUp")
    QEL_LOGIC_ENTRY_ID(DependsOn, "DependsOn")
    QEL_LOGIC_ENTRY_ID(StartsAfter, "StartsAfter")
    QEL_LOGIC_ENTRY_ID(StopsAfter, "StopsAfter")
    QEL_LOGIC_ENTRY_ID(ForceDown, "ForceDown")
    QEL_LOGIC_ENTRY_ID(IfOnline, "IfOnline")
    QEL_LOGIC_ENTRY_ID(IfOffline, "IfOffline")
    QEL_LOGIC_ENTRY_ID(IfNotOnline, "IfNotOnline")
    QEL_LOGIC_ENTRY_ID(IfNotOffline, "IfNotOffline")
    QEL_LOGIC_ENTRY_ID(HasMember, "HasMember")
    QEL_LOGIC_ENTRY_ID(BindHasMember, "bind/HasMember")
    struct IsScheduling {
      // An entry that is also the scope of another one; both have their own line in s_entries.
      QEL_LOGIC_ID("IsScheduling")
      QEL_LOGIC_ENTRY_ID(Disabled, "IsScheduling/Disabled")
    };
  };

  struct Time {
    // The struct name and the text differ: a lookup has to use "QelLocalTime".
    QEL_LOGIC_ENTRY_ID(Local, "QelLocalTime")
  };
  struct Resource {
    QEL_LOGIC_ENTRY_ID(QelGlobals, "QelGlobals")
    QEL_LOGIC_ENTRY_ID(Cluster, "Cluster")
  };

  struct AgentRequest {
    // Written out by hand, since the macros do not offer this member name. s_entries reaches it as
    // N(L::AgentRequest, VarDefaultRequestLockText), so both members have to keep that ending.
    static constexpr const char cv_szVarDefaultRequestLockText[] = "Default";
    static inline QelImmStr::Handle* cv_hVarDefaultRequestLockText = nullptr;
    // Not to be confused with QelLogic::DesiredStatus further down, the status family. Inside
    // AgentRequest the unqualified name means this struct.
    struct DesiredStatus {
      QEL_LOGIC_ID("desiredStatus")
      static constexpr const char cv_szVarRequestDescriptor[] = "request/desiredStatus";
      // Filled on the variable route by an entry spelled out in s_entries, while cv_hId of the
      // same struct takes the name route.
      static inline QelImmStr::Handle* cv_hVarRequestDescriptor = nullptr;
      struct OrderId {
        // Request orders are separate bits with 0 for no order. They are not interchangeable with
        // the automater's orders of the same names; convertToRequestOrderId translates those.
        enum Id : uint32_t {
          Null = 0x0,
          MakeUnavailableSO = 0x2,
          MakeUnavailable = 0x4,
          MakeAvailable = 0x8,
          MakeAvailableSA = 0x10
        };
      };
    };
    // Interned on the name route despite its member names.
    QEL_LOGIC_ENTRY_VAR(DesiredStatusForceDown, "request/desiredStatus/forceDown")
  };

  struct AgentRole {
    struct GroupAutomater {
      QEL_LOGIC_ID("GroupAutomater")
      struct OrderId {
        // MakeAvailable is 0x1 here but 0x8 as a request order, and MakeUnavailable is 0x2 here
        // but 0x4 there.
        enum Id : uint32_t { MakeAvailable = 0x1, MakeUnavailable = 0x2, TriggerBind = 0x4 };
        // The desired-status request order of an automater order; Null for
        // TriggerBind and any other value.
        static AgentRequest::DesiredStatus::OrderId::Id convertToRequestOrderId(uint32_t uId);
      };
    };
    struct GroupObserver {
      QEL_LOGIC_ID("GroupObserver")
      struct OrderId {
        enum Id : uint32_t { StatusUpdate = 0x1 };
      };
    };
  };

  struct History {
    // These texts are complete messages, number and wording together, so a history record can take
    // the handle as it is; the destructor of QelResource does so with ResourceDeleted.
    QEL_LOGIC_ENTRY_MSG(ResourceDeleted, "QELL6287I Resource deleted")
    QEL_LOGIC_ENTRY_MSG(TakeoverProcess, "QELL6289I Takeover processing")
    QEL_LOGIC_ENTRY_MSG(TimerExpired, "QELL6293I Timer expired")
    QEL_LOGIC_ENTRY_MSG(AvailTgtAdjReduced, "QELL6449I Available target adjustment reduced")
    QEL_LOGIC_ENTRY_MSG(AvailTgtAdjZeroed, "QELL6450I Available target adjustment zeroed")
    QEL_LOGIC_ENTRY_MSG(SatisTgtAdjReduced, "QELL6451I Satisfactory target adjustment reduced")
    QEL_LOGIC_ENTRY_MSG(SatisTgtAdjZeroed, "QELL6452I Satisfactory target adjustment zeroed")
    QEL_LOGIC_ENTRY_VAR(LastDiscarded, "history/discarded")
  };

  struct Message {
    // Unlike the history messages, these entries hold the message number alone and use the
    // identifier pair.
    QEL_LOGIC_ENTRY_ID(RequestSatisfy, "QELL6286I")
    QEL_LOGIC_ENTRY_ID(RequestTimeout, "QELL6284I")
    QEL_LOGIC_ENTRY_ID(RequestTimeoutCancel, "QELL6285I")
    QEL_LOGIC_ENTRY_ID(RequestExpired, "QELL6288I")
  };

  // Status families.
  struct DesiredStatus {
    // A family's variable identifier names the variable, while Bit lists the values stored as its
    // number.
    QEL_LOGIC_VAR("status/desired")
    struct Bit {
      enum Value : uint32_t { Null = 0x0, Available = 0x1, Unavailable = 0x2 };
    };
    struct Num {
      // Numbers are consecutive from 0 so that they can index arrays, and _TOTAL_ has to stay last
      // because it gives the array sizes.
      enum Value : uint32_t { Null, Available, Unavailable, _TOTAL_ };
    };
    // Has to grow together with Num. In the families whose bit2num searches the table, an element
    // left out would be 0, and a search for 0 would then find that number instead of falling
    // through to the default.
    static const uint32_t cv_xlatNum2Bit[Num::_TOTAL_];
    static Num::Value bit2num(uint32_t uBit);
  };

  struct ObservedStatus {
    QEL_LOGIC_VAR("status/observed")
    struct Bit {
      // Each status is a single bit, but the bits have a gap between 0x8 and 0x100, so the number
      // cannot be had from the bit position: Starting is bit 8 and number 5. That is why the
      // translation goes through a table.
      enum Value : uint32_t {
        Null = 0x0,
        Unknown = 0x1,
        SysGone = 0x2,
        SoftDown = 0x4,
        HardDown = 0x8,
        Starting = 0x100,
        Available = 0x200,
        Degraded = 0x400,
        Problem = 0x800,
        Stopping = 0x1000,
        WasAvailable = 0x2000,
        StandBy = 0x4000,
        Inhibited = 0x8000,
        IntStopping = 0x10000,
        IntSoftDown = 0x20000
      };
    };
    struct Num {
      // The order has to match Bit, cv_szText and cv_xlatNum2Bit, as the same index is used for
      // all of them.
      enum Value : uint32_t {
        Null, Unknown, SysGone, SoftDown, HardDown, Starting, Available, Degraded,
        Problem, Stopping, WasAvailable, StandBy, Inhibited, IntStopping, IntSoftDown, _TOTAL_
      };
    };
    static const char* const cv_szText[Num::_TOTAL_];
    // Runs parallel to cv_szText. acquireHandles fills it element by element, so a new number
    // needs its own T line in s_entries or its handle stays null.
    static inline QelImmStr::Handle* cv_hText[Num::_TOTAL_] = {};
    static const uint32_t cv_xlatNum2Bit[Num::_TOTAL_];
    static Num::Value bit2num(uint32_t uBit);
    // An unknown value or a combination of bits ends at index 0 and so shows the text "Null".
    // IntStopping and IntSoftDown have numbers but no text and give a null handle.
    static QelImmStr::Handle* getText(uint32_t uBit) { return cv_hText[bit2num(uBit)]; }
  };

  struct BindingStatus {
    QEL_LOGIC_VAR("status/binding")
    struct Bit {
      // Excluded lies far above the other bits, so here too the number comes from the table:
      // 0x10000000 is number 8.
      enum Value : uint32_t {
        None = 0x0,
        Unbound = 0x1,
        Bound = 0x2,
        Unwanted = 0x4,
        Unbindable = 0x8,
        Sacrificed = 0x10,
        Sacrifical = 0x20,
        Waiting = 0x40,
        Excluded = 0x10000000
      };
    };
    struct Num {
      enum Value : uint32_t {
        None, Unbound, Bound, Unwanted, Unbindable, Sacrificed, Sacrifical, Waiting, Excluded, _TOTAL_
      };
    };
    static const char* const cv_szText[Num::_TOTAL_];
    // Filled through the nine T lines for this family; null while no handles are held.
    static inline QelImmStr::Handle* cv_hText[Num::_TOTAL_] = {};
    static const uint32_t cv_xlatNum2Bit[Num::_TOTAL_];
    static Num::Value bit2num(uint32_t uBit);
    // The overloads differ by enumeration type, and the same integer can mean different things: 4
    // is Unwanted as a Bit but Unbindable as a Num. A plain uint32_t fits neither overload, so the
    // caller has to choose by a cast.
    static QelImmStr::Handle* getText(Bit::Value bit) { return cv_hText[bit2num(bit)]; }
    // The callers pass only numbers of the family.
    static QelImmStr::Handle* getText(Num::Value num) { return cv_hText[num]; }
  };

  struct StartableStatus {
    QEL_LOGIC_VAR("status/startable")
    struct Bit {
      // Inhibited is 0x4 as a bit but 3 as a number. This family has neither a translation table
      // nor texts, so code that needs either has to add it.
      enum Value : uint32_t { Null = 0x0, Yes = 0x1, No = 0x2, Inhibited = 0x4 };
    };
    struct Num {
      enum Value : uint32_t { Null, Yes, No, Inhibited, _TOTAL_ };
    };
  };

  struct StartableGroupFlag {
    QEL_LOGIC_VAR("group/flag/startable")
    struct Bit {
      // Yes is 0, the number QelResource::getVariable also gives for a variable that is not set.
      // Read that way, a group without this variable counts as startable.
      enum Value : uint32_t { Yes = 0, Inhibited = 1, Broken = 2 };
    };
    struct Num {
      enum Value : uint32_t { Yes, Inhibited, Broken, _TOTAL_ };
    };
    static const char* const cv_szText[Num::_TOTAL_];
    // Indexed by the stored value itself, with no bit2num between: 2 leads straight to the text
    // for Broken.
    static inline QelImmStr::Handle* cv_hText[Num::_TOTAL_] = {};
    // Bit and number are equal; callers pass values of the family.
    static QelImmStr::Handle* getText(Bit::Value bit) { return cv_hText[bit]; }
  };

  struct ResourceNature {
    QEL_LOGIC_VAR("resource/nature")
    struct Nature {
      // One bit for each nature, so a set of natures fits into one mask, for example Fixed |
      // Floating = 0x3.
      enum Value : uint32_t {
        Null = 0x0,
        Fixed = 0x1,
        Floating = 0x2,
        Concurrent = 0x4,
        VorlaGroup = 0x8,
        Equivalency = 0x10,
        Node = 0x20,
        Cluster = 0x40,
        MoveAnchor = 0x80
      };
    };
  };

  struct Group {
    struct Mode {
      QEL_LOGIC_VAR("group/mode")
      struct Bit {
        // Normal is 0, so a group without this variable reads as normal through
        // QelResource::getVariable.
        enum Value : uint32_t { Normal = 0, Recovery = 1 };
      };
      struct Num {
        enum Value : uint32_t { Normal, Recovery, _TOTAL_ };
      };
      static const char* const cv_szText[Num::_TOTAL_];
      static inline QelImmStr::Handle* cv_hText[Num::_TOTAL_] = {};
      // Indexes without a range check: the value has to be 0 or 1.
      static QelImmStr::Handle* getText(Bit::Value bit) { return cv_hText[bit]; }
    };
    QEL_LOGIC_ENTRY_VAR(Nature, "group/nature")
    struct Passive {
      QEL_LOGIC_VAR("group/passive")
      struct ConfigActive {
        // This text and the one of ConfigPassive are interned on the variable route, through TV.
        QEL_LOGIC_TEXT("Config: Active")
      };
      struct ConfigPassive {
        QEL_LOGIC_TEXT("Config: Passive")
      };
    };
    QEL_LOGIC_ENTRY_VAR(TieBreaker, "group/tiebreaker")
    QEL_LOGIC_ENTRY_VAR(PriorityToStart, "group/priority/toStart")
    QEL_LOGIC_ENTRY_VAR(TraceFlag, "trace/group/decision")
    struct DefaultRequest {
      // One variable of a default request: an identifier, a number and a text, with the handles of
      // the two texts. As these are ordinary members and not cv_ pairs, acquireHandles and
      // releaseHandles treat them in a loop of their own.
      struct Variable {
        const char* szId;
        uint32_t uNumber;
        // May be null, as it is in the whole initial table; hText is then null as well.
        const char* szText;
        QelImmStr::Handle* hId;
        QelImmStr::Handle* hText;
      };
      // Has to equal the number of rows below. Fewer rows would leave elements with a null szId,
      // which acquireHandles hands on unchecked.
      static constexpr unsigned cv_uNumOfVars = 10;
      // Writable, because the handles are stored in the rows themselves.
      static inline Variable cv_vars[cv_uNumOfVars] = {
          {"request/desiredStatus/override", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/autoremove", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/restart", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/restop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdType/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdType/stop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdParm/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdParm/stop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/agentParms/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/agentParms/stop", 0, nullptr, nullptr, nullptr},
      };
    };
  };

  struct Correlation {
    // Here and below, s_entries has to list an entry for its handle to be set. With a null
    // identifier handle, QelResource::setVariable does nothing and getVariable returns 0, so a
    // forgotten line shows up as a variable that seems to stay unset.
    QEL_LOGIC_ENTRY_VAR(RequiredOnline, "correlation/required/online")
    QEL_LOGIC_ENTRY_VAR(DependencyStop, "correlation/dependency/stop")
    QEL_LOGIC_ENTRY_VAR(IsViable, "correlation/isViable")
    QEL_LOGIC_ENTRY_VAR(Footprint, "correlation/footprint")
  };

  struct AgentComms {
    QEL_LOGIC_ENTRY_VAR(WordEncoding, "comms/encoding/word")
    QEL_LOGIC_ENTRY_VAR(CharEncoding, "comms/encoding/char")
  };

  // The struct names are no guide to the texts: VorlaForceGroupEvaluation is
  // "group/request/changed" and BindingPolicy is "policy/selection". Code that works with texts
  // has to take them from cv_szVariableId.
  QEL_LOGIC_ENTRY_VAR(OperationalStatus, "status/operational")
  QEL_LOGIC_ENTRY_VAR(DefaultDesired, "status/desired/default")
  QEL_LOGIC_ENTRY_VAR(ResourceDisallowed, "resource/disallowed")
  QEL_LOGIC_ENTRY_VAR(ResourceInitialEvent, "resource/initial/event")
  QEL_LOGIC_ENTRY_VAR(VorlaExcludeList, "resource/exclude/list")
  QEL_LOGIC_ENTRY_VAR(UsageLimit, "usage/limit")
  QEL_LOGIC_ENTRY_VAR(UsageCount, "usage/count")
  QEL_LOGIC_ENTRY_VAR(BindingPolicy, "policy/selection")
  QEL_LOGIC_ENTRY_VAR(AttributeDescription, "attribute/description")
  QEL_LOGIC_ENTRY_VAR(AttributeCategory, "attribute/category")
  QEL_LOGIC_ENTRY_VAR(AttributeSubType, "attribute/subtype")
  QEL_LOGIC_ENTRY_VAR(AttributeCodeVersion, "attribute/code/version")
  QEL_LOGIC_ENTRY_VAR(AttributeTracingLevel, "attribute/tracing/level")
  QEL_LOGIC_ENTRY_VAR(CorrelationIsInSync, "correlation/isInSync")
  QEL_LOGIC_ENTRY_VAR(ResourceControllable, "correlation/resource/controllable")
  QEL_LOGIC_ENTRY_VAR(BindingPriority, "correlation/group/priority")
  QEL_LOGIC_ENTRY_VAR(BindingMandatory, "correlation/resource/mandatory")
  QEL_LOGIC_ENTRY_VAR(AutomationFlag, "correlation/flag/automation")
  QEL_LOGIC_ENTRY_VAR(SystemIsStopping, "correlation/system/stopping")
  QEL_LOGIC_ENTRY_VAR(VorlaInMoveScope, "correlation/in/move/scope")
  QEL_LOGIC_ENTRY_VAR(VorlaDetectInhibitedNonMandatory, "correlation/detect/inhibited/nonMandatory")
  QEL_LOGIC_ENTRY_VAR(VorlaHasNoMembers, "correlation/has/no/members")
  QEL_LOGIC_ENTRY_VAR(VorlaHasNoDependencies, "correlation/has/no/dependencies")
  QEL_LOGIC_ENTRY_VAR(ExcludedFlag, "flag/excluded")
  QEL_LOGIC_ENTRY_VAR(SysGoneFlag, "flag/sysgone")
  QEL_LOGIC_ENTRY_VAR(ChosenFlag, "flag/chosen")
  QEL_LOGIC_ENTRY_VAR(ColorFlag, "flag/color")
  QEL_LOGIC_ENTRY_VAR(OrderingFlag, "flag/ordering")
  QEL_LOGIC_ENTRY_VAR(PrimaryFlag, "flag/primary")
  QEL_LOGIC_ENTRY_VAR(BusyFlag, "flag/busy")
  QEL_LOGIC_ENTRY_VAR(BindParticipationFlag, "flag/bind/participation")
  QEL_LOGIC_ENTRY_VAR(ExternalStartFlag, "flag/external/start")
  QEL_LOGIC_ENTRY_VAR(ExternalStopFlag, "flag/external/stop")
  QEL_LOGIC_ENTRY_VAR(GroupSerialFlag, "flag/group/serial")
  QEL_LOGIC_ENTRY_VAR(SuspendedRegistrationFlag, "flag/suspended/registration")
  QEL_LOGIC_ENTRY_VAR(BindingConstraint, "group/constraint")
  QEL_LOGIC_ENTRY_VAR(FailedGroupFlag, "group/flag/failed")
  QEL_LOGIC_ENTRY_VAR(VorlaForceGroupEvaluation, "group/request/changed")
  QEL_LOGIC_ENTRY_VAR(VorlaMembersUnbound, "%fd:membersUnbound")
  QEL_LOGIC_ENTRY_VAR(VorlaMembersForcedDown, "%fd:membersForcedDown")
  QEL_LOGIC_ENTRY_VAR(AnyMemberNeedsRecovery, "%fd:anyMemberRequiresRecovery")
  QEL_LOGIC_ENTRY_VAR(NoControlAndUnbindable, "%fd:noControlAndUnbindable")
  QEL_LOGIC_ENTRY_VAR(AggregateIsConcurrent, "%bd:aggConcurrent")
  QEL_LOGIC_ENTRY_VAR(VorlaMove, "request/desiredMove")
  QEL_LOGIC_ENTRY_VAR(VorlaMoveNodeList, "request/desiredMove/nodelist")
  QEL_LOGIC_ENTRY_VAR(VorlaOrderBindPhase, "order/bind/phase")
  QEL_LOGIC_ENTRY_VAR(VorlaClusterActualEvalPhase, "actual/eval/phase")
  QEL_LOGIC_ENTRY_VAR(VorlaClusterMaximalEvalPhase, "maximal/eval/phase")
  QEL_LOGIC_ENTRY_VAR(ExpectedFreeMSUS, "expected/free/msus")
  QEL_LOGIC_ENTRY_VAR(VorlaConfigPointer, "config/pointer")
};

#undef QEL_LOGIC_ID
#undef QEL_LOGIC_VAR
#undef QEL_LOGIC_TEXT
#undef QEL_LOGIC_MSG
#undef QEL_LOGIC_ENTRY_ID
#undef QEL_LOGIC_ENTRY_VAR
#undef QEL_LOGIC_ENTRY_MSG
