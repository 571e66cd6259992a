/*
 * Translates detailed state numbers into common states by table lookup plus override rules. Two
 * kinds of integer are in use: a state's number (num) and its position in its table; the reverse
 * tables lead from number to position, and the mapping tables are indexed by position. The
 * translating functions call qel_state_init first, which builds missing reverse tables, except
 * qel_state_getCommonControlState, which works from bits alone. The usual path is number,
 * position, mapping row, then a copy of the common table's entry into the caller's struct. The
 * reverse tables are shared global state and stay until qel_state_destroy.
 */
#include "decoder/qel_state.h"

#include <initializer_list>

#include "util/qel_memory.h"

// The last entry must have the highest number, because qel_state_initReverseTable takes its size
// from it: here 65536 gives 65537 slots. Inserting an entry shifts the positions after it, so the
// Observed enum and the rows of QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE must change with it.
const qel_state_status_t QEL_STATE_OBSERVED[14] = {
    {0, "Null"}, {1, "Unknown"}, {2, "SystemGone"}, {4, "Offline"}, {8, "Failed"},
    {256, "PendingOnline"}, {512, "Online"}, {1024, "Degraded"}, {2048, "StuckOnline"},
    {4096, "PendingOffline"}, {8192, "WasOnline"}, {16384, "Ineligible"}, {32768, "InvalidReference"},
    {65536, "NotApplicable"}};
// Position and number part ways from the fourth entry on: ForceOffline is number 4 at position 3,
// NoChange number 8 at position 4. QEL_STATE_COMMON_DESIRED_TABLE is laid out by position.
const qel_state_status_t QEL_STATE_DESIRED[5] = {
    {0, "Null"}, {1, "Online"}, {2, "Offline"}, {4, "ForceOffline"}, {8, "NoChange"}};
const qel_state_status_t QEL_STATE_COMPOUND[8] = {
    {0, "Null"}, {1, "Problem"}, {2, "Denied"}, {4, "Inhibited"}, {8, "AwaitingAutomation"},
    {16, "InAutomation"}, {32, "Degraded"}, {64, "Satisfactory"}};
const qel_state_status_t QEL_STATE_BINDING[9] = {
    {0, "Null"}, {1, "Unbound"}, {2, "Bound"}, {4, "Unwanted"}, {8, "Unbindable"},
    {16, "Sacrificed"}, {32, "Sacrificial"}, {64, "Waiting"}, {128, "Check"}};
const qel_state_status_t QEL_STATE_AUTOMATION[10] = {
    {0, "Null"}, {1, "Unkown"}, {2, "SystemGone"}, {4, "Idle"}, {8, "Ordered"},
    {16, "Busy"}, {32, "Denied"}, {64, "Problem"}, {128, "Internal"}, {256, "Waiting"}};
// After Null, the entry at position p has number 1 << (p - 1). qel_state_getCommonControlState
// computes positions from that, so a gap or a number with two bits would make it pick the wrong
// entry.
const qel_state_status_t QEL_STATE_CONTROLLABLE[17] = {
    {0, "Null"}, {1, "Startable"}, {2, "NotStartable"}, {4, "StartInhibited"}, {8, "Denied"},
    {16, "StopInhibited"}, {32, "NotControllable"}, {64, "NodeExcluded"}, {128, "NodeExcludedAndNotControllable"},
    {256, "BrokenReference"}, {512, "ReferenceInError"}, {1024, "NonRecoverableError"},
    {2048, "NonRecoverableErrorAndNotControllable"}, {4096, "ResourceSuspended"}, {8192, "Planned"},
    {16384, "SuspendedPropagated"}, {32768, "SuspendedPropagatedAndNotControllable"}};
const qel_state_status_t QEL_STATE_HEALTH[7] = {
    {0, "NotApplicable"}, {10, "Unknown"}, {20, "Normal"}, {30, "Warning"}, {40, "Minor"}, {50, "Critical"},
    {60, "Fatal"}};
// This table and the ones down to QEL_STATE_REQUEST_ACTION have no entry in kReverse, so
// qel_state_getState cannot look them up.
const qel_state_status_t QEL_STATE_STARTABLE[5] = {{0, "Null"}, {1, "Yes"}, {2, "No"}, {4, "Inhibited"}, {8, "Denied"}};
const qel_state_status_t QEL_STATE_QUORUM[3] = {{0, "HasQuorum"}, {1, "NoQuorum"}, {3, "PendingQuorum"}};
const qel_state_status_t QEL_STATE_FLAG_EXCLUDED[2] = {{0, "NotExcluded"}, {1, "Excluded"}};
const qel_state_status_t QEL_STATE_SESSION[2] = {{0, "InSession"}, {1, "OutOfSession"}};
const qel_state_status_t QEL_CLUSTER_AUTOMATION_MODE[2] = {{0, "Manual"}, {1, "Auto"}};
const qel_state_status_t QEL_STATE_REQUEST_ACTION[4] = {{1, "Lock"}, {2, "Move"}, {4, "Offline"}, {8, "Online"}};
const qel_state_status_t QEL_STATE_COMMON_OBSERVED[6] = {
    {0, "Unknown"}, {2, "Online"}, {3, "Offline"}, {4, "Stopping"}, {5, "NotApplicable"}, {10, "Starting"}};
const qel_state_status_t QEL_STATE_COMMON_DESIRED[4] = {{0, "NoChange"}, {2, "Online"}, {3, "ForceDown"}, {4, "Offline"}};
// The enum CommonOperational follows this order, and the rules below compute with its positions;
// the numbers appear when the entry is copied out.
const qel_state_status_t QEL_STATE_COMMON_OPERATIONAL[20] = {
    {0, "Unknown"}, {1, "Ok"}, {2, "Degraded"}, {6, "Error"}, {7, "NonRecoverableError"}, {12, "NoContact"},
    {13, "LostCommunication"}, {15, "Dormant"}, {16, "SupportingEntityInError"}, {32762, "InProgress"},
    {32763, "SupportingEntityExcluded"}, {32764, "StartReqPending"}, {32765, "StopReqPending"},
    {32766, "StartReqNotWinning"}, {32767, "StopReqNotWinning"}, {32768, "StartInhibited"},
    {32769, "StopInhibited"}, {32770, "InvalidReference"}, {32771, "BrokenReference"}, {32772, "ReferenceInError"}};
const qel_state_status_t QEL_STATE_COMMON_COMPOUND[4] = {{0, "Ok"}, {1, "Warning"}, {2, "Error"}, {4, "Fatal"}};

namespace {

// Positions in the tables above.
enum Observed { oNull, oUnknown, oSystemGone, oOffline, oFailed, oPendingOnline, oOnline, oDegraded, oStuckOnline,
                oPendingOffline, oWasOnline, oIneligible, oInvalidReference, oNotApplicable };
// Positions, not numbers: coOnline is 1, while the entry found there has number 2.
enum CommonObserved { coUnknown, coOnline, coOffline, coStopping, coNotApplicable, coStarting };
enum CommonOperational { opUnknown, opOk, opDegraded, opError, opNonRecoverableError, opNoContact,
                         opLostCommunication, opDormant, opSupportingEntityInError, opInProgress,
                         opSupportingEntityExcluded, opStartReqPending, opStopReqPending, opStartReqNotWinning,
                         opStopReqNotWinning, opStartInhibited, opStopInhibited, opInvalidReference,
                         opBrokenReference, opReferenceInError };
enum CommonCompound { ccOk, ccWarning, ccError, ccFatal };
enum CommonDesired { cdNoChange, cdOnline, cdForceDown, cdOffline };

// Detailed state numbers.
enum : int32_t { dNull = 0, dOnline = 1, dOffline = 2, dForceOffline = 4, dNoChange = 8 };
enum : int32_t { cpProblem = 1, cpAwaitingAutomation = 8, cpInAutomation = 16 };
enum : int32_t { aIdle = 4, aOrdered = 8, aBusy = 16, aProblem = 64, aInternal = 128, aWaiting = 256 };
enum : int32_t { ctNull = 0, ctStartable = 1, ctNotStartable = 2, ctStartInhibited = 4, ctDenied = 8,
                 ctStopInhibited = 16, ctNotControllable = 32, ctNodeExcluded = 64,
                 ctNodeExcludedAndNotControllable = 128, ctBrokenReference = 256, ctReferenceInError = 512,
                 ctNonRecoverableError = 1024, ctNonRecoverableErrorAndNotControllable = 2048,
                 ctResourceSuspended = 4096, ctPlanned = 8192, ctSuspendedPropagated = 16384,
                 ctSuspendedPropagatedAndNotControllable = 32768 };

// Lets the rules name an observed state by position and compare by number: oOnline is position 6
// and gives 512.
int32_t num(Observed o) { return QEL_STATE_OBSERVED[o].num; }

}  // namespace

// Row i belongs to position i of QEL_STATE_OBSERVED and is fetched by index, so the first column
// documents the order and is not searched. The other two columns are the starting values that the
// rules in qel_state_getCommonObservedOperationalStates may replace.
const qel_state_common_observed_operational_table_t QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[14] = {
    {oNull, coNotApplicable, opError},
    {oUnknown, coUnknown, opNoContact},
    {oSystemGone, coOffline, opSupportingEntityInError},
    {oOffline, coOffline, opOk},
    {oFailed, coOffline, opError},
    {oPendingOnline, coStarting, opInProgress},
    {oOnline, coOnline, opOk},
    {oDegraded, coOnline, opDegraded},
    {oStuckOnline, coStopping, opError},
    {oPendingOffline, coStopping, opInProgress},
    {oWasOnline, coOnline, opLostCommunication},
    {oIneligible, coOffline, opOk},
    {oInvalidReference, coUnknown, opInvalidReference},
    {oNotApplicable, coNotApplicable, opOk}};

// Indexed by position in QEL_STATE_COMMON_OPERATIONAL, with one row for each of its 20 entries;
// the second column is a position in QEL_STATE_COMMON_COMPOUND.
const qel_state_common_compound_table_t QEL_STATE_COMMON_COMPOUND_TABLE[20] = {
    {opUnknown, ccWarning}, {opOk, ccOk}, {opDegraded, ccWarning}, {opError, ccError},
    {opNonRecoverableError, ccFatal}, {opNoContact, ccWarning}, {opLostCommunication, ccWarning},
    {opDormant, ccOk}, {opSupportingEntityInError, ccError}, {opInProgress, ccWarning},
    {opSupportingEntityExcluded, ccWarning}, {opStartReqPending, ccWarning}, {opStopReqPending, ccWarning},
    {opStartReqNotWinning, ccError}, {opStopReqNotWinning, ccError}, {opStartInhibited, ccWarning},
    {opStopInhibited, ccWarning}, {opInvalidReference, ccError}, {opBrokenReference, ccFatal},
    {opReferenceInError, ccError}};

// The first column is a position in QEL_STATE_DESIRED, not a number: row 3 is ForceOffline, whose
// number is 4. Null and NoChange both map to NoChange.
const qel_state_common_desired_table_t QEL_STATE_COMMON_DESIRED_TABLE[5] = {
    {0, cdNoChange}, {1, cdOnline}, {2, cdOffline}, {3, cdForceDown}, {4, cdNoChange}};

// Null means not built. qel_state_init builds just the null ones, so these pointers must be reset
// whenever their memory is freed.
int32_t* QEL_STATE_COMMON_OPERATIONAL_REVERSE = nullptr;
int32_t* QEL_STATE_OBSERVED_REVERSE = nullptr;
int32_t* QEL_STATE_DESIRED_REVERSE = nullptr;
int32_t* QEL_STATE_COMPOUND_REVERSE = nullptr;
int32_t* QEL_STATE_BINDING_REVERSE = nullptr;
int32_t* QEL_STATE_AUTOMATION_REVERSE = nullptr;
int32_t* QEL_STATE_CONTROLLABLE_REVERSE = nullptr;
int32_t* QEL_STATE_HEALTH_REVERSE = nullptr;
int32_t QEL_STATE_COMMON_OPERATIONAL_REVERSE_SIZE = 0;
int32_t QEL_STATE_OBSERVED_REVERSE_SIZE = 0;
int32_t QEL_STATE_DESIRED_REVERSE_SIZE = 0;
int32_t QEL_STATE_COMPOUND_REVERSE_SIZE = 0;
int32_t QEL_STATE_BINDING_REVERSE_SIZE = 0;
int32_t QEL_STATE_AUTOMATION_REVERSE_SIZE = 0;
int32_t QEL_STATE_CONTROLLABLE_REVERSE_SIZE = 0;
int32_t QEL_STATE_HEALTH_REVERSE_SIZE = 0;

const qel_state_status_t* QEL_STATE_STATUS_TABLE[7] = {nullptr};
// Slots 0 to 6 hold the reverse tables of kinds 0 to 6, slots 7 to 13 the addresses of their entry
// counts. Slot 7 + k must therefore be read as a pointer to int32_t, not as a count.
void* QEL_STATE_STATUS_TABLE_REVERSE[14] = {nullptr};

namespace {

// Holds the addresses of the global pointer and count rather than their values, so the constant
// list below stays valid while the tables are built and destroyed.
struct Reverse {
  int32_t** table;
  int32_t* size;
  const qel_state_status_t* states;
  // Must equal the length of states, since the last entry is found through it.
  int32_t entries;
};

// The eight reverse tables in building order.
const Reverse kReverse[8] = {
    {&QEL_STATE_COMMON_OPERATIONAL_REVERSE, &QEL_STATE_COMMON_OPERATIONAL_REVERSE_SIZE, QEL_STATE_COMMON_OPERATIONAL, 20},
    {&QEL_STATE_OBSERVED_REVERSE, &QEL_STATE_OBSERVED_REVERSE_SIZE, QEL_STATE_OBSERVED, 14},
    {&QEL_STATE_DESIRED_REVERSE, &QEL_STATE_DESIRED_REVERSE_SIZE, QEL_STATE_DESIRED, 5},
    {&QEL_STATE_COMPOUND_REVERSE, &QEL_STATE_COMPOUND_REVERSE_SIZE, QEL_STATE_COMPOUND, 8},
    {&QEL_STATE_BINDING_REVERSE, &QEL_STATE_BINDING_REVERSE_SIZE, QEL_STATE_BINDING, 9},
    {&QEL_STATE_AUTOMATION_REVERSE, &QEL_STATE_AUTOMATION_REVERSE_SIZE, QEL_STATE_AUTOMATION, 10},
    {&QEL_STATE_CONTROLLABLE_REVERSE, &QEL_STATE_CONTROLLABLE_REVERSE_SIZE, QEL_STATE_CONTROLLABLE, 17},
    {&QEL_STATE_HEALTH_REVERSE, &QEL_STATE_HEALTH_REVERSE_SIZE, QEL_STATE_HEALTH, 7}};

// Kind k of qel_state_getState is entry kindReverse[k] of kReverse.
const int kKindReverse[7] = {1, 2, 3, 4, 5, 6, 7};

// Gives -1 for an unknown number, and also for every number while the table is not built, so
// qel_state_init has to run first.
int32_t position(const Reverse& r, int32_t number) { return qel_state_getReverseIndex(*r.table, *r.size, number); }
int32_t observedPos(int32_t n) { return position(kReverse[1], n); }

// Compares whole values. The state numbers look like flags, but a combination of two of them
// matches nothing here.
bool anyOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t s : set)
    if (v == s) return true;
  return false;
}

bool notControllable(int32_t ctrl) {
  // Node exclusion, a non-recoverable error and propagated suspension each have a second number
  // for a resource that is also not controllable; those three and the plain state make up the set.
  return anyOf(ctrl, {ctNotControllable, ctNodeExcludedAndNotControllable, ctNonRecoverableErrorAndNotControllable,
                      ctSuspendedPropagatedAndNotControllable});
}

// Steps 5 and 7: a stop (or start) is wanted.
int32_t wanted(int32_t result, int32_t aut, int32_t comp, int32_t ctrl, bool stop) {
  // The tests run in order of precedence and the first match decides. The result is a position in
  // QEL_STATE_COMMON_OPERATIONAL. A waiting automation comes first, even before an inhibited stop
  // or start.
  if (aut == aWaiting) return stop ? opStopReqNotWinning : opStartReqNotWinning;
  // Left as it is here because the caller sets opError for an automation problem further down.
  if (aut == aProblem) return result;
  if (ctrl == (stop ? ctStopInhibited : ctStartInhibited)) return stop ? opStopInhibited : opStartInhibited;
  if (aut == aOrdered || aut == aBusy) return stop ? opStopReqPending : opStartReqPending;
  // Ordered and busy are already handled, so idle or internal automation still counts as pending
  // when the compound state says automation is due. Another automation state keeps the earlier
  // result.
  if (comp == cpAwaitingAutomation || comp == cpInAutomation)
    return aut == aInternal || aut == aIdle ? (stop ? opStopReqPending : opStartReqPending) : result;
  // Nothing explains why the resource is not in the desired state. Offline (4), desired online
  // (1), automation idle (4) and compound Satisfactory (64) end here; with compound 8 the line
  // above gives opStartReqPending instead.
  return opError;
}

}  // namespace

extern "C" {

// Builds an array indexed by state number whose values are positions. QEL_STATE_DESIRED ends with
// number 8, so it gets 9 slots: 0, 1, 2, -1, 3, -1, -1, -1, 4. The caller owns the array, and
// *reverse is overwritten without a look at its old value. Bad arguments give 0 and leave *reverse
// untouched.
int32_t qel_state_initReverseTable(int32_t** reverse, const qel_state_status_t* table, int32_t entries) {
  if (reverse == nullptr || table == nullptr || entries <= 0) return 0;
  // Relies on ascending order: a higher number earlier in the table would be written past the end
  // of the array.
  int32_t size = table[entries - 1].num + 1;
  auto* r = static_cast<int32_t*>(qel::mallocOrDie(static_cast<size_t>(size) * sizeof(int32_t)));
  // Marks the gaps between numbers, so that they read as unknown and not as position 0.
  for (int32_t i = 0; i < size; ++i) r[i] = -1;
  for (int32_t i = 0; i < entries; ++i) r[table[i].num] = i;
  *reverse = r;
  return size;
}

// With the table of QEL_STATE_DESIRED, number 4 gives 3, while 3 (a gap) and 9 (past the end) both
// give -1.
int32_t qel_state_getReverseIndex(const int32_t* reverse, int32_t size, int32_t number) {
  if (reverse == nullptr || number < 0 || number >= size) return -1;
  return reverse[number];
}

// The caller's pointer still has its old value afterwards; qel_state_destroy clears it itself.
int32_t qel_state_destroyReverseTable(int32_t* reverse) {
  qel_free(reverse);
  return 0;
}

// May be called repeatedly: tables that exist are kept, and the lookup arrays are filled again
// with the same values.
int32_t qel_state_init(void) {
  for (const Reverse& r : kReverse)
    if (*r.table == nullptr) *r.size = qel_state_initReverseTable(r.table, r.states, r.entries);
  for (int k = 0; k < 7; ++k) {
    // Kinds start one entry later than kReverse, because entry 0, the common operational table,
    // has no kind.
    const Reverse& r = kReverse[kKindReverse[k]];
    QEL_STATE_STATUS_TABLE[k] = r.states;
    QEL_STATE_STATUS_TABLE_REVERSE[k] = *r.table;
    QEL_STATE_STATUS_TABLE_REVERSE[7 + k] = r.size;
  }
  return 0;
}

// Clears pointers and counts together, so a later qel_state_init builds everything again. Pointers
// fetched from the reverse arrays before this call are no longer valid. QEL_STATE_STATUS_TABLE is
// left alone, as it points to constant tables.
int32_t qel_state_destroy(void) {
  for (const Reverse& r : kReverse) {
    qel_state_destroyReverseTable(*r.table);
    *r.table = nullptr;
    *r.size = 0;
  }
  for (void*& p : QEL_STATE_STATUS_TABLE_REVERSE) p = nullptr;
  return 0;
}

// Takes both common states from the observed state's row and then runs the rules in a fixed order,
// where a later match replaces an earlier result. Moving a rule therefore changes which cause is
// reported. Returns 1 with both outputs unchanged for a null output or an unknown observed number;
// unknown values in the other inputs simply match no rule.
int32_t qel_state_getCommonObservedOperationalStates(int32_t obs, int32_t des, int32_t aut, int32_t comp,
                                                     int32_t ctrl, qel_state_status_t* commonObserved,
                                                     qel_state_status_t* commonOperational) {
  qel_state_init();
  int32_t o = observedPos(obs);
  if (commonObserved == nullptr || commonOperational == nullptr || o < 0) return 1;
  const auto& row = QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[o];
  int32_t co = row.commonObservedStatus;
  // Observed 2048 with desired 1 is reported as Starting; with another desired state the row's
  // Stopping stands. Here o is a position, while des is a number.
  if (o == oStuckOnline && des == dOnline) co = coStarting;
  *commonObserved = QEL_STATE_COMMON_OBSERVED[co];

  int32_t r = row.commonOperationalStatus;
  // A compound problem becomes an error unless the controllable state or the automation already
  // names a more specific cause, which a later rule may then report.
  if (comp == cpProblem &&
      !anyOf(ctrl, {ctResourceSuspended, ctBrokenReference, ctReferenceInError, ctNonRecoverableError,
                    ctNodeExcluded, ctStartInhibited, ctStopInhibited}) &&
      anyOf(obs, {num(oOnline), num(oOffline), num(oPendingOnline), num(oPendingOffline)}) && aut != aProblem &&
      aut != aWaiting)
    r = opError;
  // Here and in the next rules des is compared with dOnline and dOffline alone, so dForceOffline
  // and dNoChange do not trigger them.
  if (obs == num(oOnline) && des == dOffline) r = wanted(r, aut, comp, ctrl, true);
  // The resource is moving against the desired state. An automation problem needs no test of its
  // own here, since the rule for it below also gives opError.
  if (obs == num(oPendingOnline) && des == dOffline && aut != aProblem) r = opError;
  if (obs == num(oOffline) && des == dOnline) r = wanted(r, aut, comp, ctrl, false);
  if (obs == num(oPendingOffline) && des == dOnline && aut != aProblem) r = opError;
  // An ineligible resource starts as opOk from its row and becomes an error when it should be
  // online, unless it cannot be controlled anyway.
  if (obs == num(oIneligible) && des == dOnline && !notControllable(ctrl)) r = opError;
  // Overrides the pending, inhibited and not-winning results above, but not the states left out of
  // the list: Degraded, for instance, keeps opDegraded.
  if (aut == aProblem && anyOf(obs, {num(oOffline), num(oPendingOnline), num(oOnline), num(oStuckOnline),
                                     num(oPendingOffline), num(oIneligible)}))
    r = opError;
  // Comes last, so a cause found in the controllable state wins over the desired and automation
  // rules.
  switch (ctrl) {
    case ctNonRecoverableError:
    case ctNonRecoverableErrorAndNotControllable: r = opNonRecoverableError; break;
    case ctBrokenReference:
      // An invalid reference keeps opInvalidReference from its row.
      if (obs != num(oInvalidReference)) r = opBrokenReference;
      break;
    case ctReferenceInError:
      // Applies to a resource in transition, stuck, or not in its desired state. In transition or
      // stuck, an automation problem keeps its opError; a plain mismatch between online and
      // offline is replaced regardless of automation.
      if ((obs == num(oPendingOnline) && des == dOnline && aut != aProblem) ||
          (obs == num(oOnline) && des == dOffline) ||
          (obs == num(oPendingOffline) && des == dOffline && aut != aProblem) ||
          (obs == num(oOffline) && des == dOnline) || (obs == num(oStuckOnline) && aut != aProblem))
        r = opReferenceInError;
      break;
    case ctNodeExcluded:
    case ctNodeExcludedAndNotControllable:
      // For these three observed states the row's own result stays, for example opNoContact for
      // Unknown.
      if (!anyOf(obs, {num(oNull), num(oUnknown), num(oSystemGone)})) r = opSupportingEntityExcluded;
      break;
    case ctPlanned:
      // Takes back the error set above for a planned resource: PendingOnline with desired Offline
      // first becomes opError and ends as opInProgress.
      if ((obs == num(oPendingOnline) || obs == num(oPendingOffline)) && aut != aProblem) r = opInProgress;
      break;
    default: break;
  }
  *commonOperational = QEL_STATE_COMMON_OPERATIONAL[r];
  return 0;
}

// Reads just the num of the input and ignores its string. Number 12 (NoContact) is at position 5,
// whose row gives ccWarning, so the result is number 1, Warning. An unknown number returns 1 and
// leaves the output unchanged.
int32_t qel_state_getCommonCompoundState(const qel_state_status_t* commonOperational,
                                         qel_state_status_t* commonCompound) {
  qel_state_init();
  if (commonOperational == nullptr || commonCompound == nullptr) return 1;
  int32_t p = position(kReverse[0], commonOperational->num);
  if (p < 0) return 1;
  *commonCompound = QEL_STATE_COMMON_COMPOUND[QEL_STATE_COMMON_COMPOUND_TABLE[p].commonCompoundStatus];
  return 0;
}

int32_t qel_state_getCommonDesiredState(int32_t statusDesired, int32_t statusControllable,
                                        qel_state_status_t* commonDesired) {
  qel_state_init();
  if (commonDesired == nullptr) return 1;
  // Replaced before the lookup, so a resource that is not controllable yields NoChange and
  // succeeds even if its desired number is unknown. Otherwise desired 4 is position 3 and gives
  // ForceDown.
  if (notControllable(statusControllable)) statusDesired = dNull;
  int32_t p = position(kReverse[2], statusDesired);
  if (p < 0) return 1;
  *commonDesired = QEL_STATE_COMMON_DESIRED[QEL_STATE_COMMON_DESIRED_TABLE[p].commonDesiredStatus];
  return 0;
}

// Reduces a packed control word to one controllable state. No reverse table is needed, so
// qel_state_init is not called.
int32_t qel_state_getCommonControlState(int32_t w, qel_state_status_t* commonControl) {
  if (commonControl == nullptr) return 1;
  // Unsigned, so that the shifts bring in zeros when the top bit is set.
  uint32_t u = static_cast<uint32_t>(w);
  uint32_t startable = u & 0xFF;
  // The four-bit fields count as true for exactly 1; a value such as 2 is treated like 0.
  bool stopInhibited = ((u >> 8) & 0xF) == 1;
  bool controllable = ((u >> 16) & 0xF) == 1;
  bool startInhibited = ((u >> 20) & 0xF) == 1;
  auto bit = [u](int b) { return ((u >> b) & 1) != 0; };
  int32_t n;
  // The first match wins, so the order is the priority. Word 0x00010001 is controllable and
  // startable and gives ctStartable, position 1. Word 0x04000000 has bit 26 without controllable
  // and gives 2048, bit index 11, position 12. Word 0 is not controllable and gives
  // ctNotControllable; ctNull needs a controllable word that matches nothing else. Zero is kept
  // away from __builtin_ctz, which is undefined for it.
  if (bit(27)) n = ctResourceSuspended;
  else if (bit(24)) n = ctBrokenReference;
  else if (bit(26)) n = controllable ? ctNonRecoverableError : ctNonRecoverableErrorAndNotControllable;
  else if (bit(25)) n = ctReferenceInError;
  else if (bit(12)) n = controllable ? ctNodeExcluded : ctNodeExcludedAndNotControllable;
  else if (bit(28)) n = controllable ? ctSuspendedPropagated : ctSuspendedPropagatedAndNotControllable;
  else if (!controllable) n = ctNotControllable;
  else if (bit(13) || bit(14)) n = ctPlanned;
  else if (stopInhibited) n = ctStopInhibited;
  else if (startable == 8) n = ctDenied;
  else if (startInhibited || startable == 4) n = ctStartInhibited;
  else if (startable == 2) n = ctNotStartable;
  else if (startable == 1) n = ctStartable;
  else n = ctNull;
  // The controllable numbers are single bits: position = bit index + 1.
  int32_t p = n == 0 ? 0 : __builtin_ctz(static_cast<unsigned>(n)) + 1;
  *commonControl = QEL_STATE_CONTROLLABLE[p];
  return 0;
}

// An unknown number is no failure: the first entry of the kind's table is copied and 0 returned.
// For kind 6, number 30 gives Warning, while 15 gives NotApplicable. Just a bad kind or a null
// output returns -1.
int32_t qel_state_getState(int32_t kind, int32_t number, qel_state_status_t* returnStatus) {
  if (kind < 0 || kind > 6 || returnStatus == nullptr) return -1;
  qel_state_init();
  const Reverse& r = kReverse[kKindReverse[kind]];
  int32_t p = position(r, number);
  *returnStatus = r.states[p < 0 ? 0 : p];
  return 0;
}

}  // extern "C"
