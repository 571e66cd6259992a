/*
 * Tests the fixed vocabulary of texts that the engine holds as handles, and the conversions
 * between status bits, status numbers and texts. Creating a structure fills the static handle
 * members and destroying it empties them, so the tests that read handles run in a fixture that
 * does both around each test. One table of handle and text pairs drives the checks of dictionary
 * entries, of release and of lookup by text. The tests of pure number conversions need no
 * structure and run without the fixture.
 */
#include "resource/QelLogic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resource/QelVariable.h"
#include "structure/QelStructure.h"

namespace {

typedef QelLogic L;

class LogicTest : public ::testing::Test {
 protected:
  void SetUp() override { QelStructure::createInstance(); }
  void TearDown() override { QelStructure::destroyInstance(); }
  // Returns a std::string so that the expectations compare characters; comparing the raw pointers
  // would test addresses.
  static std::string text(QelImmStr::Handle* h) { return static_cast<const char*>(QelImmStr::getText(h)); }
};

struct Named {
  // Address of the static member, not the handle itself: the table is filled before a structure
  // exists, and the members change on release and acquire. Dereferencing at test time gives what
  // is held at that moment.
  QelImmStr::Handle* const* ph;
  const char* szText;
};

// A sample of every route and kind of entry, with the texts as the policy
// writes them.
const Named kEntries[] = {
    {&L::Relationship::Cleanup::cv_hId, "CleanUp"},
    {&L::Relationship::Bind::cv_hId, "bind"},
    {&L::Relationship::BindHasMember::cv_hId, "bind/HasMember"},
    {&L::Relationship::IsScheduling::cv_hId, "IsScheduling"},
    {&L::Relationship::IsScheduling::Disabled::cv_hId, "IsScheduling/Disabled"},
    {&L::Relationship::HasMember::cv_hId, "HasMember"},
    {&L::Time::Local::cv_hId, "QelLocalTime"},
    {&L::Resource::QelGlobals::cv_hId, "QelGlobals"},
    {&L::AgentRequest::DesiredStatus::cv_hId, "desiredStatus"},
    {&L::AgentRequest::DesiredStatus::cv_hVarRequestDescriptor, "request/desiredStatus"},
    {&L::AgentRequest::DesiredStatusForceDown::cv_hVariableId, "request/desiredStatus/forceDown"},
    {&L::AgentRequest::cv_hVarDefaultRequestLockText, "Default"},
    {&L::AgentRole::GroupAutomater::cv_hId, "GroupAutomater"},
    {&L::History::ResourceDeleted::cv_hMessage, "QELL6287I Resource deleted"},
    {&L::History::SatisTgtAdjZeroed::cv_hMessage, "QELL6452I Satisfactory target adjustment zeroed"},
    {&L::History::LastDiscarded::cv_hVariableId, "history/discarded"},
    {&L::Message::RequestExpired::cv_hId, "QELL6288I"},
    {&L::ObservedStatus::cv_hVariableId, "status/observed"},
    {&L::DefaultDesired::cv_hVariableId, "status/desired/default"},
    {&L::VorlaExcludeList::cv_hVariableId, "resource/exclude/list"},
    {&L::Correlation::Footprint::cv_hVariableId, "correlation/footprint"},
    {&L::AnyMemberNeedsRecovery::cv_hVariableId, "%fd:anyMemberRequiresRecovery"},
    {&L::AggregateIsConcurrent::cv_hVariableId, "%bd:aggConcurrent"},
    {&L::Group::TraceFlag::cv_hVariableId, "trace/group/decision"},
    {&L::Group::Passive::ConfigPassive::cv_hText, "Config: Passive"},
    {&L::VorlaConfigPointer::cv_hVariableId, "config/pointer"},
    {&L::VorlaDetectInhibitedNonMandatory::cv_hVariableId, "correlation/detect/inhibited/nonMandatory"},
    {&L::ObservedStatus::cv_hText[L::ObservedStatus::Num::Inhibited], "Inhibited"},
    {&L::BindingStatus::cv_hText[L::BindingStatus::Num::Sacrifical], "Sacrifical"},
    {&L::BindingStatus::cv_hText[L::BindingStatus::Num::Sacrificed], "Sacrificed"},
    {&L::StartableGroupFlag::cv_hText[2], "Group is broken. Automation role(s) not found."},
    {&L::Group::Mode::cv_hText[1], "In recovery mode"},
};

TEST_F(LogicTest, EveryEntryHoldsItsTextInTheStructuresDictionary) {
  for (const Named& e : kEntries) {
    // Stops the test on a null handle, since the next line reads the text through it.
    ASSERT_NE(nullptr, *e.ph) << e.szText;
    EXPECT_EQ(e.szText, text(*e.ph));
    // Looking the text up must give the very same handle, which shows that the vocabulary and the
    // dictionary share one entry for a text.
    EXPECT_EQ(*e.ph, QelStructure::current->locateHandle(e.szText)) << e.szText;
  }
  // These two numbers have no text, so code that indexes cv_hText directly has to expect null in
  // their slots.
  EXPECT_EQ(nullptr, L::ObservedStatus::cv_hText[L::ObservedStatus::Num::IntStopping]);
  EXPECT_EQ(nullptr, L::ObservedStatus::cv_hText[L::ObservedStatus::Num::IntSoftDown]);
  // A default request variable has just its id filled in: the number is 0 and the text handle is
  // null.
  for (const auto& v : L::Group::DefaultRequest::cv_vars) {
    EXPECT_EQ(v.szId, text(v.hId));
    EXPECT_EQ(0u, v.uNumber);
    EXPECT_EQ(nullptr, v.hText);
  }
  // The loop compares each entry with its own szId and would pass in whatever order they stood;
  // this line pins one entry to its index.
  EXPECT_EQ("request/desiredStatus/agentParms/stop", text(L::Group::DefaultRequest::cv_vars[9].hId));
}

TEST_F(LogicTest, ReleaseGivesBackExactlyTheUsesItTook) {
  // A vocabulary text another holder also uses keeps that holder's use.
  QelImmStr held("status/observed", QelStructure::current);
  // One use belongs to held and one to the vocabulary.
  EXPECT_EQ(2u, QelImmStr::getUsage(held.getHandle()));
  QelLogic::releaseHandles();
  EXPECT_EQ(nullptr, L::ObservedStatus::cv_hVariableId);
  EXPECT_EQ(1u, QelImmStr::getUsage(held.getHandle()));
  // A text leaves the dictionary with its last use, so texts held by the vocabulary alone are gone
  // now. "status/observed" is skipped because held still keeps it.
  for (const Named& e : kEntries) {
    if (std::string(e.szText) != "status/observed") {
      EXPECT_EQ(nullptr, QelStructure::current->locateHandle(e.szText)) << e.szText;
    }
  }
  // The text is still in the dictionary, so acquiring finds the same entry and its count goes from
  // 1 back to 2.
  QelLogic::acquireHandles();
  EXPECT_EQ(held.getHandle(), L::ObservedStatus::cv_hVariableId);
  EXPECT_EQ(2u, QelImmStr::getUsage(held.getHandle()));
}

TEST(LogicNumbers, BitToNumberAndBack) {
  typedef L::ObservedStatus O;
  // Turns each number into its bit and back, so a wrong or doubled entry in the table shows up as
  // a number that does not return.
  for (uint32_t n = 0; n < O::Num::_TOTAL_; ++n) EXPECT_EQ(n, O::bit2num(O::cv_xlatNum2Bit[n]));
  typedef L::BindingStatus B;
  for (uint32_t n = 0; n < B::Num::_TOTAL_; ++n) EXPECT_EQ(n, B::bit2num(B::cv_xlatNum2Bit[n]));
  struct Case {
    uint32_t uBit, uObserved, uBinding, uDesired;
  };
  // The same mask goes through three conversions with different tables: 0x200 is observed number 6
  // but unknown to the other two, and gives 0 there. A mask with more than one bit, such as 0x3 or
  // 0x600, gives 0 as well.
  const Case cases[] = {
      {0x0, 0, 0, 0},           {0x1, 1, 1, 1},         {0x2, 2, 2, 2},
      {0x3, 0, 0, 0},           {0x600, 0, 0, 0},       {0x200, 6, 0, 0},
      {0x20000, 14, 0, 0},      {0x10000000, 0, 8, 0},  {0x40, 0, 7, 0},
      {0xFFFFFFFF, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.uObserved, O::bit2num(c.uBit)) << std::hex << c.uBit;
    EXPECT_EQ(c.uBinding, B::bit2num(c.uBit)) << std::hex << c.uBit;
    EXPECT_EQ(c.uDesired, L::DesiredStatus::bit2num(c.uBit)) << std::hex << c.uBit;
  }
  // The loops above run up to these totals, so a changed total would quietly change what they
  // cover.
  EXPECT_EQ(3u, L::DesiredStatus::Num::_TOTAL_);
  EXPECT_EQ(15u, O::Num::_TOTAL_);
  EXPECT_EQ(9u, B::Num::_TOTAL_);
  EXPECT_EQ(4u, L::StartableStatus::Num::_TOTAL_);
  EXPECT_EQ(0x80u, L::ResourceNature::Nature::MoveAnchor);
}

TEST_F(LogicTest, TextsOfValues) {
  // 0x600 has two bits set and so becomes number 0, whose text is the word "Null".
  EXPECT_EQ("Null", text(L::ObservedStatus::getText(0x600)));
  EXPECT_EQ("Available", text(L::ObservedStatus::getText(0x200)));
  // Here the result is a null handle, not the text "Null" as for 0x600, so a caller must check it
  // before reading the text.
  EXPECT_EQ(nullptr, L::ObservedStatus::getText(0x10000));
  EXPECT_EQ("None", text(L::BindingStatus::getText(L::BindingStatus::Bit::Value(0x3))));
  EXPECT_EQ("Excluded", text(L::BindingStatus::getText(L::BindingStatus::Bit::Excluded)));
  EXPECT_EQ("Waiting", text(L::BindingStatus::getText(L::BindingStatus::Num::Waiting)));
  EXPECT_EQ("Group start is inhibited", text(L::StartableGroupFlag::getText(L::StartableGroupFlag::Bit::Inhibited)));
  EXPECT_EQ("Normal operation", text(L::Group::Mode::getText(L::Group::Mode::Bit::Normal)));
}

TEST(LogicNumbers, AutomaterOrdersBecomeDesiredStatusOrders) {
  typedef L::AgentRole::GroupAutomater::OrderId A;
  // The two vocabularies number their orders differently, so an id must be converted before it is
  // used in a request. TriggerBind has no counterpart and gives 0, as does 0x3.
  EXPECT_EQ(0x8u, A::convertToRequestOrderId(A::MakeAvailable));
  EXPECT_EQ(0x4u, A::convertToRequestOrderId(A::MakeUnavailable));
  EXPECT_EQ(0x0u, A::convertToRequestOrderId(A::TriggerBind));
  EXPECT_EQ(0x0u, A::convertToRequestOrderId(0x3));
  EXPECT_EQ(0x2u, L::AgentRequest::DesiredStatus::OrderId::MakeUnavailableSO);
  EXPECT_EQ(0x10u, L::AgentRequest::DesiredStatus::OrderId::MakeAvailableSA);
}

// A vocabulary text is found by its text wherever it stands, also where
// another text stood before at the same address; any other text is left to
// the dictionary.
TEST_F(LogicTest, HeldHandleOfATextWhereverItStands) {
  // One buffer serves all lookups, so the address stays the same while the text changes. A lookup
  // that trusted the address alone would return the handle of the earlier text.
  char buf[64];
  auto at = [&](const char* sz) {
    std::strcpy(buf, sz);
    return L::locateHeldHandle(buf);
  };
  for (const Named& e : kEntries) EXPECT_EQ(*e.ph, at(e.szText)) << e.szText;
  // Puts a text in the dictionary that is not in the vocabulary: locateHeldHandle must give null
  // for it while QelVariable::locateHandle finds it.
  QelImmStr other("status/other", QelStructure::current);
  struct Case {
    const char* szBefore;
    const char* szText;
    QelImmStr::Handle* hExpected;
  };
  // "status/observe" and "status/observed/" differ from a vocabulary text by one character at the
  // end, so a comparison of prefixes would wrongly match them.
  const Case cases[] = {
      {"status/other", "status/observed", L::ObservedStatus::cv_hVariableId},
      {"status/observed", "status/desired", L::DesiredStatus::cv_hVariableId},
      {"status/observed", "status/other", nullptr},
      {"status/observed", "status/observe", nullptr},
      {"status/observed", "status/observed/", nullptr},
      {"", "status/binding", L::BindingStatus::cv_hVariableId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.szBefore) + " then " + c.szText);
    // The result is dropped on purpose; the call just makes the lookup see the earlier text at
    // this address.
    at(c.szBefore);
    EXPECT_EQ(c.hExpected, at(c.szText));
    // The variable route gives the dictionary's entry either way.
    EXPECT_EQ(QelStructure::current->locateHandle(c.szText), QelVariable::locateHandle(buf));
  }
  EXPECT_EQ(other.getHandle(), QelVariable::locateHandle("status/other"));
  EXPECT_EQ(nullptr, L::locateHeldHandle(nullptr));
  EXPECT_EQ(nullptr, QelVariable::locateHandle(nullptr));
}

// The handle is the one held now: none without a structure, the new
// structure's after another is made.
TEST_F(LogicTest, HeldHandleFollowsTheStructure) {
  // A static array keeps its address while the structure is replaced, so a handle remembered from
  // the destroyed structure would show up here.
  static const char kText[] = "status/observed";
  EXPECT_EQ(L::ObservedStatus::cv_hVariableId, L::locateHeldHandle(kText));
  QelStructure::destroyInstance();
  EXPECT_EQ(nullptr, L::locateHeldHandle(kText));
  // Besides filling the handles again, this leaves TearDown a structure to destroy.
  QelStructure::createInstance();
  ASSERT_NE(nullptr, L::ObservedStatus::cv_hVariableId);
  EXPECT_EQ(L::ObservedStatus::cv_hVariableId, L::locateHeldHandle(kText));
  EXPECT_EQ(QelStructure::current->locateHandle(kText), QelVariable::locateHandle(kText));
}

}  // namespace
