/*
 * Runs timers against a clock that the tests set by hand and checks when their timeouts expire,
 * what they queue and what ends them. Starting a timer on a resource creates a timeout known to
 * both, with its expiry counted from the start of the current work item or taken from an explicit
 * stop. The structure keeps the timeouts sorted by expiry, and its evaluation queues the timer's
 * action for the resources whose timeouts are due. Errors appear as codes in the current context
 * and as trace lines. The last test works without the fixture, saving one structure to an image
 * and restoring it into a second.
 */
#include "resource/QelResourceTimers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_preprocessor.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelStructureProcedure.h"
#include "structure/QelTimeRef.h"
#include "support/inpmsg_vectors.h"
#include "support/model_env.h"
#include "support/query_table.h"
#include "settable_clock.h"

namespace {

using namespace modeltest;
using qel::testsupport::SettableClock;
typedef QelResource::Timer Timer;
typedef QelResource::Timer::Timeout Timeout;

// Year, month and day lie in descending bytes with the day lowest, so kDate + 1 is 6 March. Such
// additions hold just within the month, since nothing carries into the month byte.
constexpr uint32_t kDate = 0x007C0305;  // 2024-03-05 (years from 1900)
// The hour is in the top byte, the minute below it, and the low 16 bits hold the milliseconds
// within the minute. So hms(10, 0, 1) + 500 is 10:00:01.5. 59 seconds give 59000, which still fits
// the 16 bits.
constexpr uint32_t hms(uint32_t h, uint32_t m, uint32_t s) { return h << 24 | m << 16 | s * 1000; }
// A plain count of milliseconds for delays and offsets, not a packed time like the result of hms.
constexpr uint32_t kHour = 3600000;

// Global procedures read from a work item with the structure's factory and
// taken over by the structure.
class Procedures {
 public:
  QelStructure::Procedure* add(const char* szId) {
    // The inner builder makes the body of the procedure, a single instruction that sets a
    // variable. The outer one wraps that body in the instruction that declares a global procedure.
    WorkItemBuilder inner(false, false);
    inner.instr(QelPCode::Preprocessor::icSetVariable, {1, inner.text("var/x"), 3, inner.text("value")});
    std::vector<unsigned char> area = inner.area(szId);
    WorkItemBuilder b(false, false);
    b.instrWithRaw(QelPCode::Preprocessor::icAddGlobalProcedure,
                   {b.text(szId), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
    std::vector<uint32_t> v = b.build();
    QelPart::Request part;
    QelDataVector::InpMsg msg(&part, QelStructure::current, QelStructure::Procedure::getFactory());
    QelPCode::Interpreter::Context context;
    // The vector counts 32-bit words while the call takes bytes, hence the factor 4. EXPECT is
    // used because the fatal assertions of the test library cannot stand in a function that
    // returns a value.
    EXPECT_EQ(1, msg.preprocess(&context, v.data(), static_cast<unsigned int>(v.size() * 4), "WI"));
    // The cast relies on the message having been given the structure's own procedure factory
    // above.
    auto* p = static_cast<QelStructure::Procedure*>(msg.locateProcedure(szId));
    EXPECT_NE(nullptr, p);
    EXPECT_TRUE(QelStructure::current->addProcedure(p, 0));
    return p;
  }
};

// Supplies a structure with the procedure GP1 and a running work item. Tests move the clock and
// the work item separately: advancing the clock makes timeouts due, while a new work item moves
// the time from which delays count.
class TimerTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Has to come before the procedures are added, because adding one preprocesses a work item.
    QelPCode::setupPreprocessor();
    procedures = std::make_unique<Procedures>();
    action = procedures->add("GP1");
    startWorkItem();
    structure().setCurrentContext(context.get());
  }
  void TearDown() override {
    // The structure holds a plain pointer to the context, so it is detached before the context is
    // destroyed.
    structure().setCurrentContext(nullptr);
    context.reset();
    procedures.reset();
    QelPCode::cleanupPreprocessor();
    ModelTest::TearDown();
  }
  // A new work item that starts now.
  void startWorkItem() {
    // The assignment destroys the old context while the structure may still point to it, so the
    // new one has to be set before the structure is used again.
    context = std::make_unique<QelPCode::Interpreter::Context>();
    // Delays count from this recorded time, not from the clock's time at the moment of the start
    // or of the evaluation.
    context->recordStartTime();
    if (QelStructure::current != nullptr) structure().setCurrentContext(context.get());
  }
  Timer* timer(const char* id, uint32_t mods = 0, const char* actionId = "GP1", const char* varResource = nullptr) {
    // These strings live until createTimer returns, so the handles taken from them stay valid
    // during the call.
    QelImmStr strId = str(id), strAction = str(actionId), strDelay = str("delay"), strDate = str("stopDate"),
              strTime = str("stopTime"), strRef = str("timeRef"), strVarRes = str(varResource);
    // The action and the variable resource are passed both as a name and as the object found for
    // it. With the name alone the timer is still created and can pick up the object when it
    // appears later.
    return structure().createTimer(strId.getHandle(), nullptr, strDelay.getHandle(), strDate.getHandle(),
                                   strTime.getHandle(), strRef.getHandle(), strVarRes.getHandle(), mods,
                                   structure().locateProcedure(strAction.getHandle()), strAction.getHandle(),
                                   structure().locateResource(varResource));
  }
  // The offset is in milliseconds and says how far the local time is ahead of GMT; the bit
  // kBehindGMT turns it into the other direction.
  QelTime::Ref* timeRef(const char* id, uint32_t offset) {
    auto* p = new QelTime::Ref(str(id).getHandle(), nullptr, offset);
    structure().addOrReplaceTimeRef(p);
    return p;
  }
  // The reason number a response carries for the index.
  static unsigned reason(QelDataVector::RetCodeReason n) {
    return QelPCode::Interpreter::Context::cv_retCodeReason[n].uReason;
  }

  // Set when the fixture is constructed, thus before SetUp records the start of the first work
  // item at 10:00:00.
  SettableClock clock{SettableClock::at(2024, 3, 5, 10)};
  std::unique_ptr<Procedures> procedures;
  QelStructure::Procedure* action = nullptr;
  std::unique_ptr<QelPCode::Interpreter::Context> context;
};

TEST_F(TimerTest, TimeoutsFireInTheOrderOfTheirExpiryOnceDue) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Timer* slow = timer("slow");
  Timer* fast = timer("fast");
  // The later expiry is started first, so the order of firing cannot come from the order of the
  // starts: slow expires at 10:00:05, fast at 10:00:01.
  ASSERT_EQ(1, slow->startOn(r1, Timer::startDelay, 5000, nullptr));
  ASSERT_EQ(1, fast->startOn(r1, Timer::startDelay, 1000, nullptr));
  ASSERT_EQ(1, fast->startOn(r2, Timer::startDelay, 1000, nullptr));  // the same expiry: both fire
  Timeout* t = slow->locateTimeout(r1);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(kDate, t->getStartDate());
  EXPECT_EQ(hms(10, 0, 0), t->getStartTime());
  EXPECT_EQ(hms(10, 0, 5), t->getTimeoutTime());
  EXPECT_EQ(t, r1->locateTimeout(slow));
  EXPECT_EQ(2u, r1->getNumOfTimeouts());
  // A start marks the timeouts for evaluation, and the evaluation below clears the mark even when
  // nothing was due.
  EXPECT_TRUE(structure().areTimeoutsMarkedForEvaluation());

  structure().evaluateTimeouts();
  EXPECT_EQ(nullptr, structure().getFirstQueuedProcedure(0)) << "nothing is due yet";
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());

  clock.advance(1);  // exactly at the expiry
  structure().evaluateTimeouts();
  EXPECT_TRUE(action->isEvaluationPending(r1));
  EXPECT_TRUE(action->isEvaluationPending(r2));
  // The procedure is queued once and carries both resources as pending, so the two timeouts share
  // a single queue entry.
  EXPECT_EQ(action, structure().getFirstQueuedProcedure(0));
  // A timeout that fired is gone from its timer as well as from its resource, which leaves the one
  // of slow as the earliest.
  EXPECT_EQ(0u, fast->getNumberOfTimeouts());
  EXPECT_EQ(nullptr, r2->locateTimeout(fast));
  EXPECT_EQ(0u, r2->getNumOfTimeouts());
  EXPECT_EQ(t, structure().getEarliestTimeout());
  EXPECT_EQ(0u, context->getRetCode());

  // Emptied by hand, since no procedure runs here. Otherwise the pending state from the first
  // firing would hide whether the second one happened.
  action->removeFromEvaluation(r1, 0);
  action->removeFromEvaluation(r2, 0);
  EXPECT_EQ(nullptr, structure().getFirstQueuedProcedure(0));
  // The clock is at 10:00:04 now, one second short of the expiry of slow.
  clock.advance(3);
  structure().evaluateTimeouts();
  EXPECT_FALSE(action->isEvaluationPending(r1));
  clock.advance(1);
  structure().evaluateTimeouts();
  EXPECT_TRUE(action->isEvaluationPending(r1));
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
  EXPECT_EQ(0u, r1->getNumOfTimeouts());
}

TEST_F(TimerTest, ExpiriesFromVariablesAndFromTheStart) {
  Res* r = make("r");
  Res* vars = make("vars");
  Timer* own = timer("own");
  Timer* other = timer("other", 0, "GP1", "vars");
  r->setVarInt("delay", 1500);
  // 90000 ms are one minute and 30 seconds, so this delay ends at 10:01:30, while the 1500 ms on r
  // end at 10:00:01.5. The different values show which resource was read.
  vars->setVarInt("delay", 90000);
  vars->setVarInt("stopDate", kDate + 1);
  vars->setVarInt("stopTime", hms(8, 30, 0));
  struct Case {
    const char* name;
    Timer* pTimer;
    // The two arguments of startOn. The first is either a constant that selects the kind of start
    // or an explicit stop date; the second is the delay or the stop time that goes with it, and 0
    // when variables supply the values.
    uint32_t uFirst, uSecond;
    uint32_t uDate, uTime;
  } cases[] = {
      {"delay variable of the resource it runs on", own, Timer::startDelayVariable, 0, kDate, hms(10, 0, 1) + 500},
      {"delay variable of the variable resource", other, Timer::startDelayVariable, 0, kDate, hms(10, 1, 30)},
      {"stop variables of the variable resource", other, Timer::startStopVariables, 0, kDate + 1, hms(8, 30, 0)},
      {"missing stop variables: date and time 0", own, Timer::startStopVariables, 0, 0, 0},
      {"explicit delay", own, Timer::startDelay, kHour, kDate, hms(11, 0, 0)},
      {"explicit stop", own, kDate + 2, hms(1, 2, 3), kDate + 2, hms(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1, c.pTimer->startOn(r, c.uFirst, c.uSecond, nullptr));
    Timeout* t = c.pTimer->locateTimeout(r);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.uDate, t->getTimeoutDate());
    EXPECT_EQ(c.uTime, t->getTimeoutTime());
    EXPECT_EQ(hms(10, 0, 0), t->getStartTime());
    EXPECT_TRUE(t->getTimeRefId().isNull());
    // Stopping also clears the way for the next case: these timers have no override, so a second
    // start on r would be refused while one is running.
    EXPECT_EQ(1, c.pTimer->stopOn(r));
    // Nothing is left to stop, which the result 0 reports.
    EXPECT_EQ(0, c.pTimer->stopOn(r));
  }
  // A missing delay counts 0: due at once.
  Res* bare = make("bare");
  // The expiry equals the start of the work item, 10:00:00, and the clock still stands there, so
  // the first evaluation fires it.
  ASSERT_EQ(1, own->startOn(bare, Timer::startDelayVariable, 0, nullptr));
  structure().evaluateTimeouts();
  EXPECT_TRUE(action->isEvaluationPending(bare));
  EXPECT_EQ(nullptr, own->locateTimeout(bare));
}

TEST_F(TimerTest, TimeReferencesShiftTheStampsAndFollowTheirOffset) {
  Res* r = make("r");
  Timer* t1 = timer("t1");
  QelTime::Ref* ahead = timeRef("ahead", kHour);
  QelTime::Ref* behind = timeRef("behind", QelTime::kBehindGMT | kHour);
  // An explicit stop in the reference's local time, GMT one hour earlier.
  ASSERT_EQ(1, t1->startOn(r, kDate, hms(12, 0, 0), ahead));
  Timeout* t = t1->locateTimeout(r);
  // 12:00 in a zone one hour ahead is 11:00 GMT. The start of 10:00 is shifted by the same hour to
  // 9:00.
  EXPECT_EQ(hms(11, 0, 0), t->getTimeoutTime());
  EXPECT_EQ(hms(9, 0, 0), t->getStartTime()) << "the start moves with the expiry";
  EXPECT_EQ(ahead->getId().getHandle(), t->getTimeRefId().getHandle());
  // The stop variables name the reference in the time-ref variable.
  Timer* t2 = timer("t2");
  r->setVarInt("stopDate", kDate);
  r->setVarInt("stopTime", hms(12, 0, 0));
  r->setVar("timeRef", 0, "behind");
  ASSERT_EQ(1, t2->startOn(r, Timer::startStopVariables, 0, ahead)) << "the argument is ignored";
  Timeout* u = t2->locateTimeout(r);
  // One hour behind GMT adds the hour: 12:00 becomes 13:00. Had the argument counted, the result
  // would be 11:00.
  EXPECT_EQ(hms(13, 0, 0), u->getTimeoutTime());
  EXPECT_EQ(behind->getId().getHandle(), u->getTimeRefId().getHandle());
  // Two hours ahead now: bound timeouts move one hour earlier and re-sort.
  Timer* t3 = timer("t3");
  ASSERT_EQ(1, t3->startOn(r, kDate, hms(10, 45, 0), nullptr));
  EXPECT_EQ(t3->locateTimeout(r), structure().getEarliestTimeout());
  // The stop given as 12:00 local now means 10:00 GMT, so t passes the 10:45 of t3 and becomes the
  // earliest. The timeout u is bound to the other reference and does not move.
  EXPECT_TRUE(ahead->setOffsetFromGMT(2 * kHour));
  EXPECT_EQ(hms(10, 0, 0), t->getTimeoutTime());
  EXPECT_EQ(hms(8, 0, 0), t->getStartTime());
  EXPECT_EQ(hms(13, 0, 0), u->getTimeoutTime());
  EXPECT_EQ(hms(10, 45, 0), t3->locateTimeout(r)->getTimeoutTime()) << "unbound: stays";
  EXPECT_EQ(t, structure().getEarliestTimeout());
  // A missing reference: 12 with "Time-ref not found", and nothing starts.
  r->setVar("timeRef", 0, "nowhere");
  Res* s = make("s");
  s->setVarInt("stopDate", kDate);
  s->setVar("timeRef", 0, "nowhere");
  // The reference has to be found before a timeout comes into being, so a failed start leaves no
  // trace on the timer or on the resource.
  EXPECT_EQ(0, t2->startOn(s, Timer::startStopVariables, 0, nullptr));
  EXPECT_EQ(nullptr, t2->locateTimeout(s));
  EXPECT_EQ(0u, s->getNumOfTimeouts());
  EXPECT_EQ(12u, context->getRetCode());
  EXPECT_EQ(reason(QelDataVector::rsnTimeRefNotFound), context->getRetCodeReason());
  // The last trace line names the missing reference, the timer and the resource, the first two
  // joined without a space.
  EXPECT_NE(std::string::npos, std::string(qel_host_trace_line(qel_host_trace_count() - 1, nullptr, nullptr))
                                   .find("nowheret2 on s"));
}

TEST_F(TimerTest, ARunningTimerRestartsOnlyWithOverride) {
  Res* r = make("r");
  Timer* plain = timer("plain");
  Timer* over = timer("over", Timer::modOverrideEnabled);
  Timer* early = timer("early");
  ASSERT_EQ(1, plain->startOn(r, Timer::startDelay, 10000, nullptr));
  ASSERT_EQ(1, over->startOn(r, Timer::startDelay, 20000, nullptr));
  ASSERT_EQ(1, early->startOn(r, Timer::startDelay, 15000, nullptr));
  Timeout* pOver = over->locateTimeout(r);
  // Without the override modifier a start on a resource where the timer already runs returns 0 and
  // keeps the first expiry.
  EXPECT_EQ(0, plain->startOn(r, Timer::startDelay, 1000, nullptr));
  EXPECT_EQ(hms(10, 0, 10), plain->locateTimeout(r)->getTimeoutTime()) << "unchanged";
  // The new delay counts from the work item's start again, so the expiry goes from 10:00:20 to
  // 10:00:01, ahead of the 10:00:10 of plain, which was the earliest until now.
  EXPECT_EQ(1, over->startOn(r, Timer::startDelay, 1000, nullptr));
  EXPECT_EQ(pOver, over->locateTimeout(r)) << "the same timeout, restarted in place";
  EXPECT_EQ(hms(10, 0, 1), pOver->getTimeoutTime());
  EXPECT_EQ(pOver, structure().getEarliestTimeout()) << "and re-sorted";
  // A restart whose set-up fails leaves the running one alone.
  r->setVar("timeRef", 0, "nowhere");
  EXPECT_EQ(0, over->startOn(r, Timer::startStopVariables, 0, nullptr));
  // The missing time reference is found out before the timeout is touched, so the expiry set by
  // the last successful start remains.
  EXPECT_EQ(hms(10, 0, 1), pOver->getTimeoutTime());
  EXPECT_EQ(pOver, structure().getEarliestTimeout());
}

// Re-arming reads the delay variable again; the explicit delay of the first start is not repeated.
// The same timeout object is kept from firing to firing.
TEST_F(TimerTest, APermanentTimerReArmsOncePerEvaluation) {
  Res* r = make("r");
  Timer* p = timer("p", Timer::modPermanent);
  ASSERT_EQ(1, p->startOn(r, Timer::startDelay, 1000, nullptr));
  Timeout* t = p->locateTimeout(r);
  clock.advance(2);
  startWorkItem();  // the work item that finds it due started at 10:00:02
  structure().evaluateTimeouts();  // the delay variable is missing: 0
  EXPECT_TRUE(action->isEvaluationPending(r));
  ASSERT_EQ(t, p->locateTimeout(r)) << "it lives on";
  // The missing variable counts as a delay of 0 from the new work item's start, so the next expiry
  // is 10:00:02, which is also the current time.
  EXPECT_EQ(hms(10, 0, 2), t->getTimeoutTime());
  // Due again at once, it was held aside while the evaluation went on and
  // is queued for the next one, which fires it again; it does not mark the
  // timeouts by itself, so no cycle loops on it.
  EXPECT_EQ(t, structure().getEarliestTimeout());
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());
  // The pending state is cleared so that the check after the next evaluation proves a second
  // firing.
  action->removeFromEvaluation(r, 0);
  structure().evaluateTimeouts();
  EXPECT_TRUE(action->isEvaluationPending(r));
  EXPECT_EQ(t, p->locateTimeout(r));
  // From a delay variable, counted from the work item's start.
  r->setVarInt("delay", 60000);
  // The clock reads 10:00:07. The timeout is still due from 10:00:02, fires, and is re-armed for
  // 10:00:07 plus 60 seconds, which is 10:01:07.
  clock.advance(5);
  startWorkItem();
  structure().evaluateTimeouts();
  EXPECT_EQ(hms(10, 1, 7), t->getTimeoutTime());
  EXPECT_EQ(t, structure().getEarliestTimeout());
  // Stopping a waiting permanent timeout takes it out everywhere.
  EXPECT_EQ(1, p->stopOn(r));
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
  EXPECT_EQ(0u, r->getNumOfTimeouts());
}

TEST_F(TimerTest, ABrokenVariableResourceRefusesVariableStartsAndEndsAPermanentTimer) {
  Res* r = make("r");
  Res* vars = make("vars");
  Timer* p = timer("p", Timer::modPermanent, "GP1", "vars");
  EXPECT_FALSE(p->isBroken());
  ASSERT_EQ(1, p->startOn(r, Timer::startDelay, 0, nullptr));
  // The timer keeps the name of the resource and is broken until a resource of that name exists
  // again.
  delete vars;
  EXPECT_TRUE(p->isBroken());
  EXPECT_TRUE(p->isBrokenForStart(Timer::startDelayVariable, 0));
  EXPECT_TRUE(p->isBrokenForStart(Timer::startStopVariables, 0));
  // An explicit delay reads no variables, so the missing resource does not stand in its way.
  EXPECT_FALSE(p->isBrokenForStart(Timer::startDelay, 0));
  Res* s = make("s");
  EXPECT_EQ(0, p->startOn(s, Timer::startDelayVariable, 0, nullptr));
  EXPECT_EQ(nullptr, p->locateTimeout(s));
  // Expires at 10:01:00 and is therefore not due in the evaluation below, which concerns just the
  // timeout on r.
  EXPECT_EQ(1, p->startOn(s, Timer::startDelay, 60000, nullptr));
  // The due one cannot re-arm: 12 with "Timer is not running", and it goes.
  structure().evaluateTimeouts();
  // The firing itself still takes place: the action is queued for r although the timer cannot be
  // armed again afterwards.
  EXPECT_TRUE(action->isEvaluationPending(r));
  EXPECT_EQ(nullptr, p->locateTimeout(r));
  EXPECT_EQ(0u, r->getNumOfTimeouts());
  EXPECT_EQ(reason(QelDataVector::rsnTimerIsNotRunning), context->getRetCodeReason());
  // A resource of the name mends it.
  Res* again = make("vars");
  EXPECT_FALSE(p->isBroken());
  // Creating the resource is enough; the timer is bound to it by name without being declared
  // again.
  EXPECT_EQ(again, p->getVariableResource());
  EXPECT_EQ(1, p->startOn(r, Timer::startDelayVariable, 0, nullptr));
}

TEST_F(TimerTest, ActionsAreAwaitedByNameAndAMissingOneIsReported) {
  Res* r = make("r");
  Timer* t = timer("t", 0, "GP2");
  EXPECT_EQ(nullptr, t->getAction());
  // The timer is valid without its action and may be started. The lack of it is reported when a
  // timeout fires.
  EXPECT_TRUE(t->hasBrokenAction(1));
  ASSERT_EQ(1, t->startOn(r, Timer::startDelay, 0, nullptr));
  structure().evaluateTimeouts();
  EXPECT_EQ(12u, context->getRetCode());
  EXPECT_EQ(reason(QelDataVector::rsnProcedureNotFound), context->getRetCodeReason());
  EXPECT_NE(std::string::npos,
            std::string(qel_host_trace_line(qel_host_trace_count() - 1, nullptr, nullptr)).find("t on r"));
  EXPECT_EQ(nullptr, t->locateTimeout(r)) << "the timeout still ends";

  QelStructure::Procedure* gp2 = procedures->add("GP2");
  // Adding a procedure of the awaited name binds it to the timer, makes the timer one of its
  // owners and takes the timer off the structure's list of broken dependencies.
  EXPECT_EQ(gp2, t->getAction());
  EXPECT_TRUE(gp2->hasOwner(1, t));
  EXPECT_TRUE(structure().getBrokenActionDependencies().isEmpty());
  // A replacement of the same name rebinds the timer; a withdrawn one
  // leaves it waiting.
  QelStructure::Procedure* gp2b = procedures->add("GP2");
  EXPECT_EQ(gp2b, t->getAction());
  QelStructure::Procedure::getFactory()->deleteProcedure(gp2b);
  // The timer goes back to waiting by name and stands on the list of broken dependencies again.
  EXPECT_EQ(nullptr, t->getAction());
  EXPECT_FALSE(structure().getBrokenActionDependencies().isEmpty());
  // Destroying a waiting timer has to take it off the list too, or the list would keep a pointer
  // to a destroyed object.
  delete t;
  EXPECT_TRUE(structure().getBrokenActionDependencies().isEmpty());
}

TEST_F(TimerTest, DestroyingAResourceOrATimerEndsItsTimeouts) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Timer* a = timer("a");
  Timer* b = timer("b");
  a->startOn(r1, Timer::startDelay, 0, nullptr);
  a->startOn(r2, Timer::startDelay, 0, nullptr);
  b->startOn(r1, Timer::startDelay, 0, nullptr);
  structure().evaluateTimeouts();  // r1 and r2 are queued for the action
  // The first three timeouts have fired and are gone, so these starts succeed without override and
  // put new timeouts beside the evaluations already queued.
  a->startOn(r1, Timer::startDelay, 1000, nullptr);
  a->startOn(r2, Timer::startDelay, 1000, nullptr);
  b->startOn(r1, Timer::startDelay, 1000, nullptr);
  delete r1;
  // The timeouts of r1 end with it on both timers; the one that a runs on r2 is untouched.
  EXPECT_EQ(1u, a->getNumberOfTimeouts());
  EXPECT_EQ(0u, b->getNumberOfTimeouts());
  EXPECT_FALSE(action->isEvaluationPending(r1));
  EXPECT_TRUE(action->isEvaluationPending(r2));
  a->getConfigObjectFactory()->deleteConfigObject(a);
  // In the other direction, removing the timer clears the timeout from the resource. With b's
  // timeout already gone along with r1, the structure's queue is empty.
  EXPECT_EQ(0u, r2->getNumOfTimeouts());
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
  EXPECT_EQ(nullptr, structure().locateTimer(h("a")));
}

TEST_F(TimerTest, DeclaringATimerAgainResetsItButKeepsItsTimeouts) {
  Res* r = make("r");
  Timer* t = timer("t", Timer::modPermanent);
  t->startOn(r, Timer::startDelay, 1000, nullptr);
  // The second declaration happens inside a configuration update from the same source.
  owner->prepareConfigUpdate("src", QelConfig::PartialUpdate);
  Timer* again = timer("t", Timer::modOverrideEnabled, "GP2");
  EXPECT_EQ(t, again);
  // The new modifiers replace the old ones and are not merged with them: the permanent flag is
  // gone.
  EXPECT_EQ(uint32_t(Timer::modOverrideEnabled), t->getModifiers());
  EXPECT_EQ("GP2", text(t->getActionId().getHandle()));
  // No procedure GP2 exists in this test, so the old binding to GP1 is dropped and the timer waits
  // for the new name.
  EXPECT_EQ(nullptr, t->getAction());
  EXPECT_NE(nullptr, t->locateTimeout(r));
}

TEST_F(TimerTest, QueriesShowTimersAndTheirTimeouts) {
  Res* r = make("r");
  Res* idle = make("idle");
  // No resource has the name gone, so the timer is broken, which the query has to show along with
  // the name.
  Timer* t = timer("t", Timer::modALL, "GP1", "gone");
  t->startOn(r, kDate, hms(12, 0, 0), timeRef("zone", kHour));
  // The cells of a row come back in the order of these lists: row[0] belongs to the first timer
  // column, block[0] to the first timeout column.
  const std::initializer_list<unsigned> timerColumns = {0x13011, 0x13031, 0x13041, 0x13081, 0x13090, 0x130a0};
  const std::initializer_list<unsigned> timeoutColumns = {0x1011, 0x130b0, 0x130c0, 0x130d0, 0x130e0, 0x15011};
  outmsg_test::ReadVector v;
  {
    QueryTable q(timerColumns, timeoutColumns);
    structure().queryTimers(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  const auto& row = v.tables[0].rows[0];
  EXPECT_EQ("t", v.texts.at(row[0]));
  EXPECT_EQ("GP1", v.texts.at(row[1]));
  EXPECT_EQ("delay", v.texts.at(row[2]));
  EXPECT_EQ("gone", v.texts.at(row[3]));
  EXPECT_EQ(3u, row[4]);
  EXPECT_EQ(1u, row[5]) << "broken";
  ASSERT_EQ(1u, v.tables[0].blocks[0].size());
  const auto& block = v.tables[0].blocks[0][0];
  EXPECT_EQ("r", v.texts.at(block[0]));
  EXPECT_EQ(kDate, block[1]);
  // The query shows the shifted times: the reference is one hour ahead, so the start of 10:00
  // appears as 9:00 and the stop of 12:00 as 11:00.
  EXPECT_EQ(hms(9, 0, 0), block[2]);
  EXPECT_EQ(kDate, block[3]);
  EXPECT_EQ(hms(11, 0, 0), block[4]);
  EXPECT_EQ("zone", v.texts.at(block[5]));
  {
    // The view from the resource: one row for a resource and one block entry for a timer running
    // on it. Both resources are queried into the same table, so their rows follow the order of the
    // calls.
    QueryTable q({0x1011}, {0x13011, 0x13090, 0x130a0, 0x130e0});
    r->queryTimers(q.table);
    idle->queryTimers(q.table);
    v = q.read();
  }
  ASSERT_EQ(2u, v.tables[0].rows.size());
  EXPECT_EQ("r", v.texts.at(v.tables[0].rows[0][0]));
  ASSERT_EQ(1u, v.tables[0].blocks[0].size());
  EXPECT_EQ("t", v.texts.at(v.tables[0].blocks[0][0][0]));
  EXPECT_EQ(3u, v.tables[0].blocks[0][0][1]);
  EXPECT_EQ(1u, v.tables[0].blocks[0][0][2]);
  EXPECT_EQ(hms(11, 0, 0), v.tables[0].blocks[0][0][3]);
  EXPECT_EQ("idle", v.texts.at(v.tables[0].rows[1][0])) << "a row also without timers";
  EXPECT_TRUE(v.tables[0].blocks[1].empty());
}

// Restores every saved resource but "gone", as if it had been deleted.
struct Picky : QelPersistent::Object {
  // Shares the descriptor of the real resource, so a store of this type can read what the ordinary
  // resource store saved.
  typedef Res::PersistentDescriptor PersistentDescriptor;
  struct Factory {
    static Picky* restoreObject(const PersistentDescriptor* d) {
      // The descriptor holds the name as a handle id, so the name has to be resolvable in the
      // structure by the time a resource is restored.
      QelImmStr::Handle* hName = QelStructure::current->locateHandle(d->hId);
      // The real factory creates the resource as a side effect. The store itself gets null in
      // every case, as no object of this type exists.
      if (std::string("gone") != static_cast<const char*>(QelImmStr::getText(hName))) Res::Factory::restoreObject(d);
      return nullptr;
    }
    static constexpr void (*completeRestoreMethod)(Picky*) = nullptr;
  };
  void setupPersistentDescriptor(PersistentDescriptor*) const {}
};

TEST(TimerPersistence, TimersAndTimeoutsComeBackRunningAndOrphansAreDropped) {
  using QelPersistent::Storage;
  registerStores();
  SettableClock clock(SettableClock::at(2024, 3, 5, 10));
  // Declared outside the blocks because it carries the saved state from the first storage to the
  // second.
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      // The factory and the configuration owner belong to the inner block, so they are gone before
      // the structure is destroyed below it.
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      QelConfig::Source* s = owner.locateOrAddConfigSource("src");
      Res* kept = new Res(s);
      QelStructure::current->addResource(kept, "kept");
      Res* gone = new Res(s);
      QelStructure::current->addResource(gone, "gone");
      QelImmStr strId("t", QelStructure::current), strDelay("delay", QelStructure::current),
          strAction("GP9", QelStructure::current), strVars("kept", QelStructure::current);
      // The action GP9 does not exist and is given by name alone. The variable resource is kept,
      // which survives the restore, so this binding has to come back.
      Timer* t = QelStructure::current->createTimer(strId.getHandle(), nullptr, strDelay.getHandle(), nullptr,
                                                    nullptr, nullptr, strVars.getHandle(), Timer::modPermanent,
                                                    nullptr, strAction.getHandle(), kept);
      auto* ref = new QelTime::Ref(QelImmStr("zone", QelStructure::current).getHandle(), nullptr, kHour);
      QelStructure::current->addOrReplaceTimeRef(ref);
      ASSERT_EQ(1, t->startOn(kept, kDate, hms(12, 0, 0), ref));
      ASSERT_EQ(1, t->startOn(gone, Timer::startDelay, 1000, nullptr));
      // The stores are brought up to date before the image is recorded, so the image includes the
      // two timeouts just started.
      storage.updateStores();
      storage.recordImage(image);
    }
    // Nothing of the first structure may remain in memory, so that whatever the second half finds
    // comes from the image.
    QelStructure::destroyInstance();
  }
  // Takes the place of the ordinary resource store for the second storage and is registered before
  // that storage is created.
  QelPersistent::Storage::registerStore(QelPersistent::SLOT_RESOURCE_INSTANCE, &QelPersistentStore<Picky>::create);
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    // Cleared so that the count below covers just the lines written by the restore.
    qel_host_trace_clear();
    storage.restore();
    // Puts the ordinary stores back for the tests that follow; done after the restore, which still
    // needs the substitute.
    registerStores();
    // One line for the single timeout whose resource did not come back. The timeout on kept is
    // restored without a message.
    ASSERT_EQ(1u, qel_host_trace_count());
    EXPECT_STREQ("Restored timeout dropped: its resource is gone", qel_host_trace_line(0, nullptr, nullptr));
    Timer* t = QelStructure::current->locateTimer(QelStructure::current->locateHandle("t"));
    ASSERT_NE(nullptr, t);
    // Looked up by name, since the pointers of the first half refer to objects that no longer
    // exist.
    QelResource* kept = QelStructure::current->locateResource("kept");
    EXPECT_EQ(uint32_t(Timer::modPermanent), t->getModifiers());
    EXPECT_EQ(kept, t->getVariableResource());
    EXPECT_EQ("GP9", std::string(t->getActionId().getText()));
    EXPECT_TRUE(t->hasBrokenAction(1)) << "waits for its procedure";
    ASSERT_EQ(1u, t->getNumberOfTimeouts());
    Timeout* to = t->locateTimeout(kept);
    ASSERT_NE(nullptr, to);
    // The timeout has to be linked from both sides again, from the timer and from the resource,
    // and also stand in the structure's queue.
    EXPECT_EQ(to, kept->locateTimeout(t));
    EXPECT_EQ(to, QelStructure::current->getEarliestTimeout()) << "queued again";
    // The saved times were already shifted by the reference, 12:00 to 11:00 and 10:00 to 9:00. The
    // restore must not apply the offset a second time.
    EXPECT_EQ(hms(11, 0, 0), to->getTimeoutTime());
    EXPECT_EQ(hms(9, 0, 0), to->getStartTime());
    EXPECT_EQ("zone", std::string(to->getTimeRefId().getText()));
  }
  QelStructure::destroyInstance();
}

}  // namespace
