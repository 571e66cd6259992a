/*
 * Checks how raw state numbers of a resource are turned into the common states shown for it, and
 * how numbers are turned into names. Most cases are written with state names, which helpers
 * convert to numbers through the library's own tables before the call. The last test covers the
 * reverse tables, shared data that qel_state_destroy frees and later calls can do without
 * preparing again.
 */
#include "decoder/qel_state.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Finds the number for a name, so that the cases below stay readable. A misspelt name is reported
// as a failure, and the -1 returned lets the test go on.
template <size_t N>
int32_t num(const qel_state_status_t (&table)[N], const char* name) {
  for (const qel_state_status_t& s : table)
    if (strcmp(s.string, name) == 0) return s.num;
  ADD_FAILURE() << "no state " << name;
  return -1;
}

// The five states of one resource, by name, in the order the call takes them.
struct Inputs {
  const char *observed, *desired, *automation, *compound, *controllable;
};

std::pair<std::string, std::string> common(const Inputs& in) {
  // An output left unwritten keeps its null string and comes back as "", which matches no expected
  // state.
  qel_state_status_t obs{-1, nullptr}, op{-1, nullptr};
  int32_t rc = qel_state_getCommonObservedOperationalStates(
      num(QEL_STATE_OBSERVED, in.observed), num(QEL_STATE_DESIRED, in.desired),
      num(QEL_STATE_AUTOMATION, in.automation), num(QEL_STATE_COMPOUND, in.compound),
      num(QEL_STATE_CONTROLLABLE, in.controllable), &obs, &op);
  EXPECT_EQ(rc, 0);
  return {obs.string != nullptr ? obs.string : "", op.string != nullptr ? op.string : ""};
}

TEST(StateTest, CommonObservedAndOperational) {
  // The pairs of neighbouring cases differ in one input to show what decides. StuckOnline is shown
  // as Starting when Online is desired and as Stopping when nothing is. With StopInhibited,
  // automation Ordered reports the inhibitor, while Waiting reports StopReqNotWinning. A compound
  // Problem is an Error when automation is Idle but Ok when it is Waiting. NodeExcluded gives
  // SupportingEntityExcluded for an Online resource and NoContact for an Unknown one.
  struct Case {
    Inputs in;
    const char *observed, *operational;
  } cases[] = {
      {{"Online", "Offline", "Waiting", "Null", "StopInhibited"}, "Online", "StopReqNotWinning"},
      {{"Online", "Offline", "Ordered", "Null", "StopInhibited"}, "Online", "StopInhibited"},
      {{"Online", "Offline", "Idle", "Satisfactory", "Null"}, "Online", "Error"},
      {{"Online", "Offline", "Idle", "InAutomation", "Null"}, "Online", "StopReqPending"},
      {{"Online", "Offline", "Denied", "InAutomation", "Null"}, "Online", "Ok"},
      {{"Offline", "Online", "Ordered", "Null", "StartInhibited"}, "Offline", "StartInhibited"},
      {{"Offline", "Online", "Waiting", "Null", "Null"}, "Offline", "StartReqNotWinning"},
      {{"Offline", "Online", "Busy", "Null", "Null"}, "Offline", "StartReqPending"},
      {{"StuckOnline", "Online", "Idle", "Null", "Null"}, "Starting", "Error"},
      {{"StuckOnline", "Online", "Idle", "Null", "ReferenceInError"}, "Starting", "ReferenceInError"},
      {{"StuckOnline", "Null", "Idle", "Null", "Null"}, "Stopping", "Error"},
      {{"PendingOnline", "Null", "Idle", "Null", "Planned"}, "Starting", "InProgress"},
      {{"PendingOnline", "Null", "Problem", "Null", "Planned"}, "Starting", "Error"},
      {{"InvalidReference", "Null", "Idle", "Null", "BrokenReference"}, "Unknown", "InvalidReference"},
      {{"Online", "Null", "Idle", "Null", "BrokenReference"}, "Online", "BrokenReference"},
      {{"Online", "Null", "Idle", "Problem", "Null"}, "Online", "Error"},
      {{"Online", "Null", "Waiting", "Problem", "Null"}, "Online", "Ok"},
      {{"Online", "Null", "Idle", "Null", "NodeExcluded"}, "Online", "SupportingEntityExcluded"},
      {{"Unknown", "Null", "Idle", "Null", "NodeExcluded"}, "Unknown", "NoContact"},
      {{"Offline", "Null", "Idle", "Null", "NonRecoverableErrorAndNotControllable"}, "Offline",
       "NonRecoverableError"},
      {{"Ineligible", "Online", "Idle", "Null", "Null"}, "Offline", "Error"},
      {{"Ineligible", "Online", "Idle", "Null", "NotControllable"}, "Offline", "Ok"},
      {{"PendingOffline", "Online", "Idle", "Null", "Null"}, "Stopping", "Error"},
      {{"WasOnline", "Null", "Idle", "Null", "Null"}, "Online", "LostCommunication"},
      {{"Null", "Null", "Null", "Null", "Null"}, "NotApplicable", "Error"},
  };
  for (const Case& c : cases) {
    auto got = common(c.in);
    EXPECT_EQ(got.first, c.observed) << c.in.observed << "," << c.in.desired << "," << c.in.automation << ","
                                     << c.in.compound << "," << c.in.controllable;
    EXPECT_EQ(got.second, c.operational) << c.in.observed << "," << c.in.desired << "," << c.in.automation << ","
                                         << c.in.compound << "," << c.in.controllable;
  }
}

TEST(StateTest, BadInputLeavesOutputsUntouched) {
  // The 77 marks both outputs, so any write to them on a failed call shows.
  qel_state_status_t a{77, "x"}, b{77, "x"};
  EXPECT_EQ(qel_state_getCommonObservedOperationalStates(3, 0, 0, 0, 0, &a, &b), 1);
  EXPECT_EQ(qel_state_getCommonObservedOperationalStates(-1, 0, 0, 0, 0, &a, &b), 1);
  // 512 is a valid observed number, so this call fails because of its null output, and the other
  // output must stay untouched too.
  EXPECT_EQ(qel_state_getCommonObservedOperationalStates(512, 0, 0, 0, 0, nullptr, &b), 1);
  EXPECT_EQ(a.num, 77);
  EXPECT_EQ(b.num, 77);
}

TEST(StateTest, CompoundDesiredAndControl) {
  qel_state_status_t in{32771, "BrokenReference"}, out{};
  EXPECT_EQ(qel_state_getCommonCompoundState(&in, &out), 0);
  EXPECT_STREQ(out.string, "Fatal");
  // The string is unchanged and the call now fails, so it is the number that selects the state.
  in.num = 3;
  EXPECT_EQ(qel_state_getCommonCompoundState(&in, &out), 1);
  EXPECT_EQ(qel_state_getCommonCompoundState(nullptr, &out), 1);

  // Both arguments count: 1 gives NoChange together with 32 but Online together with 1. A first
  // argument of 3 is refused.
  EXPECT_EQ(qel_state_getCommonDesiredState(1, 32, &out), 0);
  EXPECT_STREQ(out.string, "NoChange");
  EXPECT_EQ(qel_state_getCommonDesiredState(1, 1, &out), 0);
  EXPECT_STREQ(out.string, "Online");
  EXPECT_EQ(qel_state_getCommonDesiredState(4, 1, &out), 0);
  EXPECT_STREQ(out.string, "ForceDown");
  EXPECT_EQ(qel_state_getCommonDesiredState(3, 1, &out), 1);

  // The control word is a set of bits. 0x10001 is Startable; adding 0x100000 makes it
  // StartInhibited, adding 0x100 StopInhibited and adding 0x2000 Planned. Without 0x10000 the same
  // words lose control: 0x1 is NotControllable, and 0x11001, NodeExcluded, becomes 0x1001,
  // NodeExcludedAndNotControllable.
  struct Case {
    int32_t word;
    const char* state;
  } control[] = {{0x10001, "Startable"}, {0x1, "NotControllable"}, {0x8000000, "ResourceSuspended"},
                 {0x10208, "Denied"}, {0x110001, "StartInhibited"}, {0x12001, "Planned"},
                 {0x11001, "NodeExcluded"}, {0x1001, "NodeExcludedAndNotControllable"},
                 {0x10101, "StopInhibited"}, {0x10002, "NotStartable"}, {0x10000, "Null"},
                 {0x4010000, "NonRecoverableError"}, {0x10000000, "SuspendedPropagatedAndNotControllable"}};
  for (const Case& c : control) {
    EXPECT_EQ(qel_state_getCommonControlState(c.word, &out), 0);
    EXPECT_STREQ(out.string, c.state) << std::hex << c.word;
  }
  EXPECT_EQ(qel_state_getCommonControlState(1, nullptr), 1);
}

TEST(StateTest, NamingAndRebuilding) {
  qel_state_status_t out{};
  EXPECT_EQ(qel_state_getState(0, 3, &out), 0);
  EXPECT_STREQ(out.string, "Null");
  EXPECT_EQ(qel_state_getState(6, 35, &out), 0);
  EXPECT_STREQ(out.string, "NotApplicable");
  EXPECT_EQ(qel_state_getState(5, 8192, &out), 0);
  EXPECT_STREQ(out.string, "Planned");
  // There is no table 7. This call reports failure as -1, where the getCommon calls above return
  // 1.
  EXPECT_EQ(qel_state_getState(7, 0, &out), -1);
  EXPECT_EQ(qel_state_getState(0, 0, nullptr), -1);
  EXPECT_EQ(QEL_STATE_OBSERVED_REVERSE_SIZE, 65537);
  EXPECT_EQ(QEL_STATE_COMMON_OPERATIONAL_REVERSE_SIZE, 32773);
  EXPECT_EQ(QEL_STATE_CONTROLLABLE_REVERSE_SIZE, 32769);
  // A reverse table leads from a state number to its position in the forward table. With 65537
  // entries it covers 0 to 65536, so 65537 is the first number outside and gives -1.
  EXPECT_EQ(qel_state_getReverseIndex(QEL_STATE_OBSERVED_REVERSE, QEL_STATE_OBSERVED_REVERSE_SIZE, 512), 6);
  EXPECT_EQ(qel_state_getReverseIndex(QEL_STATE_OBSERVED_REVERSE, QEL_STATE_OBSERVED_REVERSE_SIZE, 65537), -1);
  EXPECT_EQ(QEL_STATE_STATUS_TABLE[4], QEL_STATE_AUTOMATION);
  qel_state_destroy();
  EXPECT_EQ(QEL_STATE_OBSERVED_REVERSE, nullptr);
  // The reverse table was just freed, yet the lookup works with no call to set it up again.
  EXPECT_EQ(common({"Online", "Offline", "Waiting", "Null", "StopInhibited"}).second, "StopReqNotWinning");
  EXPECT_EQ(qel_state_getState(4, 64, &out), 0);
  EXPECT_STREQ(out.string, "Problem");
  qel_state_destroy();  // the leak checker sees anything kept
}

}  // namespace
