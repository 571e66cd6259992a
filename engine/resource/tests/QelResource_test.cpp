/*
 * Exercises resources from creation to destruction: naming and renaming, relationships, variables,
 * history and persistence. Most tests create named resources and work on their variables. Setting
 * one compares number and text with the old value, and only a real change tells the watchers and,
 * for a persistent variable, updates its chain. Markers passed along can silence the notice, add a
 * history record or restore a value. The persistence test builds the structure twice, saving an
 * image from the first and restoring it into the second. Watchers and broken relationships outlive
 * the resource they name and wait for it.
 */
#include "resource/QelResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "relationship/QelRelationship.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelLogic L;

class ResourceTest : public ModelTest {};

TEST_F(ResourceTest, CreationNamesTheResourceAndCountsIt) {
  uint32_t n = QelResource::getNumOfResources();
  // A resource counts from its construction on, before it has a name. addResource then enters it
  // in the name space and gives it its identifier.
  Res* r = new Res(source);
  EXPECT_TRUE(r->getId().isNull());
  EXPECT_EQ(n + 1, QelResource::getNumOfResources());
  EXPECT_EQ(source, r->getConfigSource());
  ASSERT_EQ(r, structure().addResource(r, "app/db"));
  EXPECT_EQ("app/db", text(r->getId().getHandle()));
  EXPECT_EQ(r, structure().locateResource("app/db"));
  EXPECT_EQ("Resource", text(r->getNatureId().getHandle()));
  IString id;
  r->getConfigObjectId(id);
  EXPECT_STREQ("app/db", id);
  // A name the name space refuses: the resource goes through its factory.
  int nDeleted = Res::cv_nDeleted;
  // When addResource returns null the new object is already deleted, so the caller must not delete
  // it again. The count of resources therefore ends where it was.
  EXPECT_EQ(nullptr, structure().addResource(new Res(source), nullptr));
  EXPECT_EQ(nDeleted + 1, Res::cv_nDeleted);
  EXPECT_EQ(n + 1, QelResource::getNumOfResources());
}

TEST_F(ResourceTest, RenameKeepsTheObjectAndRefusesATakenName) {
  Res* r = make("a");
  Res* other = make("b");
  // A name held by another resource is refused with 0, and both resources stay where they were.
  EXPECT_EQ(0, r->rename("b"));
  EXPECT_EQ("a", text(r->getId().getHandle()));
  EXPECT_EQ(1, r->rename("c"));
  EXPECT_EQ(r, structure().locateResource("c"));
  EXPECT_EQ(nullptr, structure().locateResource("a"));
  EXPECT_EQ(other, structure().locateResource("b"));
  // A name the name space refuses puts the resource back under its own.
  EXPECT_EQ(0, r->rename("/bad"));
  EXPECT_EQ(r, structure().locateResource("c"));
  EXPECT_EQ("c", text(r->getId().getHandle()));
  // An unnamed resource is not found under any name.
  Res unnamed(source);
  // Renaming moves an existing entry, so a resource that was never entered in the name space is
  // refused.
  EXPECT_EQ(0, unnamed.rename("d"));
}

TEST_F(ResourceTest, DestructionBreaksWatchersRecordsHistoryAndLeavesTheNameSpace) {
  Res* r = make("web");
  Watcher w(r, "status/observed");
  r->setVarInt("status/observed", 0x200);
  ASSERT_EQ(1u, w.notices.size());
  uint32_t n = QelResource::getNumOfResources();
  // The source deletes the objects it configured, so r is invalid from here on and the checks go
  // by name.
  source->deleteCurrentObjects();
  EXPECT_EQ(n - 1, QelResource::getNumOfResources());
  EXPECT_EQ(nullptr, structure().locateResource("web"));
  EXPECT_EQ(1, w.nBroken);
  EXPECT_EQ(nullptr, w.resource());
  // Variables removed while the resource goes are not told to a watcher that
  // already left.
  EXPECT_EQ(1u, w.notices.size());
  // The history belongs to the name and not to the object, so it can still be read after the
  // resource is gone.
  QelResource::History* hist = structure().locateResourceHistory(h("web"));
  ASSERT_NE(nullptr, hist);
  ASSERT_NE(nullptr, hist->getFirstRecord());
  EXPECT_EQ("QELL6287I Resource deleted", text(hist->getFirstRecord()->getMessage()));
  ASSERT_GE(qel_host_history_trace_count(), 1u);
  EXPECT_STREQ("1488|web|QELL6287I Resource deleted",
               qel_host_history_trace_line(qel_host_history_trace_count() - 1, nullptr, nullptr));

  // A resource of the same name re-links the waiting watcher.
  Res* again = make("web");
  // The watcher waits under the name, so creating a resource called "web" links it again without a
  // new Watcher.
  EXPECT_EQ(1, w.nRestored);
  EXPECT_EQ(again, w.resource());
  again->setVarInt("status/observed", 0x8);
  // The second notice comes from the new resource; the first is the one from before the deletion.
  EXPECT_EQ(2u, w.notices.size());
}

TEST_F(ResourceTest, AnUnnamedResourceGoesWithoutHistory) {
  // History is kept by name, so a resource without one leaves neither a record nor a trace line.
  delete new Res(source);
  EXPECT_EQ(nullptr, structure().locateResourceHistory(nullptr));
  EXPECT_EQ(0u, qel_host_trace_count());
  EXPECT_EQ(0u, qel_host_history_trace_count());
}

TEST_F(ResourceTest, DestructionDeletesRelationshipsBreakingBackwardOnes) {
  Res* r = make("r");
  Res* p = make("p");
  Res* d = make("d");
  ASSERT_EQ(1, r->addRelationship("DependsOn", h("p"), p));
  // The two relationships point opposite ways: r depends on p, and d depends on r. Deleting r must
  // remove its own link completely but may only break the one that d configured.
  ASSERT_EQ(1, d->addRelationship("DependsOn", h("r"), r));
  delete r;
  // r's own link went with its twin on p; d's link to r is broken and waits.
  EXPECT_EQ(nullptr, p->locateRelationship(QelRelationship::BACKWARD, "DependsOn"));
  QelRelationship* rel = d->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(nullptr, rel);
  EXPECT_EQ(1, rel->locateFirstLink()->isBroken());
  // The broken link is entered under the identifier it waits for, "r", which is no longer the name
  // of any resource.
  EXPECT_NE(nullptr, structure().getBrokenResourceDependencies().locate(h("r")));
  EXPECT_EQ(p, structure().locateResource("p"));
}

TEST_F(ResourceTest, DefaultConfigStateResetsTheConfiguredVariables) {
  Res* r = make("r");
  for (const char* id : {"attribute/description", "attribute/category", "attribute/subtype", "status/desired/default",
                         "flag/external/start", "flag/external/stop", "flag/group/serial", "usage/limit"})
    r->setVar(id, 1, "x");
  r->setDefaultConfigState();
  // The reset leaves "usage/limit" at 1, while the other configured variables checked here read 0.
  EXPECT_EQ(1u, num(r, "usage/limit"));
  EXPECT_EQ(0u, num(r, "attribute/description"));
  EXPECT_EQ(0u, num(r, "flag/group/serial"));
  std::ostringstream os;
  // With this one gone as well, a reset that set its value unconditionally would bring
  // "usage/limit" back, and the dump would not be empty.
  r->resetVariable(h("usage/limit"), nullptr);
  r->setDefaultConfigState();  // none of them left: nothing changes
  r->dumpVariables(os);
  EXPECT_EQ("-- BEGIN of VARIABLES\n   !!! POOL IS EMPTY !!!\n-- END of VARIABLES\n", os.str());
}

TEST_F(ResourceTest, ExclusionListsAreMatchedByWholeWordsUpTheGroups) {
  Res* member = make("m");
  Res* inner = make("inner");
  Res* outer = make("outer");
  EXPECT_EQ(0, member->hasVorlaGroupExcludedNode("SYS1")) << "member of no group";
  ASSERT_EQ(1, inner->addRelationship("HasMember", h("m"), member));
  ASSERT_EQ(1, outer->addRelationship("HasMember", h("inner"), inner));
  // The list is set two levels up: outer contains inner, and inner contains m. The walk has to
  // pass inner, which has no list, to find it.
  outer->setVar("resource/exclude/list", 1, "SYS10 SYS2");
  // "SYS1" is the beginning of "SYS10" in the list, so a plain substring search would wrongly
  // report it as excluded.
  EXPECT_EQ(0, member->hasVorlaGroupExcludedNode("SYS1"));
  EXPECT_EQ(1, member->hasVorlaGroupExcludedNode("SYS10"));
  EXPECT_EQ(1, member->hasVorlaGroupExcludedNode("SYS2"));
  EXPECT_EQ(0, member->hasVorlaGroupExcludedNode(""));
  // A containment loop ends the walk.
  ASSERT_EQ(1, inner->addRelationship("HasMember", h("outer"), outer));
  EXPECT_EQ(0, member->hasVorlaGroupExcludedNode("SYS3"));
  Res* lone = make("lone");
  ASSERT_EQ(1, lone->addRelationship("RunsOn", h("outer"), outer));
  EXPECT_EQ(outer, lone->runsOn());
  EXPECT_EQ(nullptr, member->runsOn());
  // A broken first link has no partner.
  Res* away = make("away");
  // The partner "nowhere" does not exist, so the relationship is created broken. runsOn answers
  // null for it, as for a resource with no such relationship.
  ASSERT_EQ(1, away->addRelationship("RunsOn", str("nowhere").getHandle(), nullptr));
  EXPECT_EQ(nullptr, away->runsOn());
}

// Variables.

TEST_F(ResourceTest, SetterDetectsChangesAndTellsWatchersTheNewValue) {
  Res* r = make("r");
  Watcher w(r, "v");
  Watcher other(r, "other");
  // A step sets a number and a text and gives the total of notices so far together with the last
  // value seen. A total that does not grow means that the step told nobody.
  struct Step {
    uint32_t uNumber;
    const char* szText;
    size_t nNotices;  // after the step
    uint32_t uSeen;
    bool fText;
  };
  const Step steps[] = {
      {5, nullptr, 1, 5, false},  // new
      {5, nullptr, 1, 5, false},  // same: nobody told
      {5, "t", 2, 5, true},       // only the text changed
      {5, "t", 2, 5, true},
      {6, "t", 3, 6, true},
      {0, "t", 4, 0, true},       // number 0 with a text exists
      {0, nullptr, 5, 0, false},  // removed: read as 0, no text
      {0, nullptr, 5, 0, false},  // removing what is gone tells nobody
  };
  for (const Step& s : steps) {
    r->setVariable(h("v"), s.uNumber, s.szText, 0, nullptr);
    // This has to stop the test on a mismatch: back() in the next lines needs at least one notice.
    ASSERT_EQ(s.nNotices, w.notices.size());
    EXPECT_EQ(s.uSeen, w.notices.back().uNumber);
    EXPECT_EQ(s.fText, w.notices.back().fText);
  }
  EXPECT_TRUE(other.notices.empty());
  // Number 0 without a text removes the variable, so it is no longer found, while 0 with a text
  // kept it in existence.
  EXPECT_EQ(nullptr, r->locateVariable(h("v")));
}

TEST_F(ResourceTest, PersistenceChainAndMarkers) {
  Res* r = make("r");
  Watcher w(r, "p");
  // Starts the count at zero, so that only updates caused by this test's own settings are counted.
  r->nPersistentUpdates = 0;
  // The fourth argument asks for persistence. The variable joins the resource's chain, which
  // counts as one update.
  r->setVariable(h("p"), 1, static_cast<const char*>(nullptr), 1, nullptr);
  EXPECT_EQ(1u, r->getNumOfPersistentVars());
  EXPECT_EQ(1, r->nPersistentUpdates);
  // Later sets without the flag keep it persistent, without an update.
  r->setVariable(h("p"), 2, static_cast<const char*>(nullptr), 0, nullptr);
  EXPECT_TRUE(r->locateVariable(h("p"))->isPersistent());
  EXPECT_EQ(1, r->nPersistentUpdates);
  // The quiet marker: value and chain change, nobody told.
  size_t n = w.notices.size();
  r->setVariable(h("p"), 3, static_cast<const char*>(nullptr), 1, QelResource::quietMarker());
  EXPECT_EQ(n, w.notices.size());
  EXPECT_EQ(3u, num(r, "p"));
  EXPECT_EQ(2, r->nPersistentUpdates);
  // The history marker: told, and a variable history record follows.
  r->setVariable(h("p"), 0x200, "up", 1, QelResource::historyMarker());
  EXPECT_EQ(n + 1, w.notices.size());
  QelResource::History* hist = structure().locateResourceHistory(h("r"));
  ASSERT_NE(nullptr, hist);
  // No history map exists for p, so the record takes the general form with the number as eight
  // hexadecimal digits, followed by the text.
  EXPECT_EQ("QELL6181I Variable p set to 00000200; up", text(hist->getFirstRecord()->getMessage()));
  // The restore marker: joins the chain, no update, no notice.
  int nUpdates = r->nPersistentUpdates;
  r->setVariable(str("q").getHandle(), 7, static_cast<const char*>(nullptr), 1, QelResource::restoreMarker());
  EXPECT_EQ(2u, r->getNumOfPersistentVars());
  EXPECT_EQ(nUpdates, r->nPersistentUpdates);
  EXPECT_EQ(n + 1, w.notices.size());
  // Removing a persistent variable takes it off the chain.
  r->resetVariable(h("p"), nullptr);
  EXPECT_EQ(1u, r->getNumOfPersistentVars());
  EXPECT_EQ(nUpdates + 1, r->nPersistentUpdates);
  // With p gone, the restored q is the only element left and so the head of the chain.
  EXPECT_EQ(h("q"), r->getPersistentVariable()->getHandle());
  // Setting the value a variable already has changes nothing, persistence
  // included.
  QelImmStr same = str("same");
  r->setVariable(same.getHandle(), 4, static_cast<const char*>(nullptr), 0, nullptr);
  nUpdates = r->nPersistentUpdates;
  r->setVariable(same.getHandle(), 4, static_cast<const char*>(nullptr), 1, nullptr);
  // The number and text are equal, so the call ends before the persistence argument is looked at.
  // To make an existing variable persistent, its value has to change in the same call.
  EXPECT_FALSE(r->locateVariable(same.getHandle())->isPersistent());
  EXPECT_EQ(nUpdates, r->nPersistentUpdates);
}

TEST_F(ResourceTest, CopyClearAndTimestamp) {
  Res* r = make("r");
  r->copyVariable("a", "b");  // no variables: nothing
  EXPECT_EQ(nullptr, r->locateVariable(h("b")));
  r->setVar("a", 4, "four");
  r->setVar("b", 1, nullptr);
  r->copyVariable("a", "b");
  EXPECT_EQ(4u, num(r, "b"));
  EXPECT_EQ("four", txt(r, "b"));
  // Copying from a variable that does not exist makes the target equal to it: b is removed, not
  // left at its old value.
  r->copyVariable("never/interned", "b");
  EXPECT_EQ(nullptr, r->locateVariable(h("b")));
  EXPECT_EQ(nullptr, h("never/interned")) << "the source is only looked up";

  Watcher w(r, "ts");
  r->writeWorkitemTimestamp(str("ts").getHandle(), str("wi").getHandle());
  r->writeWorkitemTimestamp(h("ts"), h("wi"));
  // Each write raises the number by one, so even two writes with the same work item count as
  // changes and both are told.
  EXPECT_EQ(2u, num(r, "ts"));
  EXPECT_EQ(2u, w.notices.size());
  EXPECT_TRUE(r->locateVariable(h("ts"))->isPersistent());

  regex_t all;
  // The pattern matches every identifier, so persistent variables are cleared like any other and
  // the chain ends empty. REG_NOSUB is enough because only the fact of a match is needed.
  ASSERT_EQ(0, regcomp(&all, ".*", REG_NOSUB));
  r->setVar("x/1", 1, nullptr);
  r->clearVariable(&all);
  regfree(&all);
  EXPECT_EQ(0u, r->getNumOfPersistentVars());
  std::ostringstream os;
  r->dumpVariables(os);
  EXPECT_NE(std::string::npos, os.str().find("POOL IS EMPTY"));
}

TEST_F(ResourceTest, DumpAndWalk) {
  Res* r = make("r");
  r->setVar("a", 5, "five");
  r->setVariable(str("b").getHandle(), 7, static_cast<const char*>(nullptr), 0, nullptr);
  std::ostringstream os;
  r->dumpVariables(os);
  std::string s = os.str();
  // The dump marks a persistent variable with P and a transient one with T, and adds the text in
  // parentheses only where there is one.
  EXPECT_NE(std::string::npos, s.find("a P= 5 (five)\n"));
  EXPECT_NE(std::string::npos, s.find("b T= 7\n"));
  int n = 0;
  // The callback returns 0 on its first call, which stops the walk. It has then seen one of the
  // two variables, and forEachVariable passes the 0 on.
  auto count = [](const char*, uint32_t, const char*, void* p) { return ++*static_cast<int*>(p) < 1 ? 1 : 0; };
  EXPECT_EQ(0, r->forEachVariable(count, &n));
  EXPECT_EQ(1, n);
}

// However many variables a resource holds, they are found, walked in the
// order of their identifiers' handles and cleared alike (a few stand apart
// from the collection that takes over with one more).
TEST_F(ResourceTest, VariablesAreFoundWalkedAndClearedAlikeAtEveryCount) {
  regex_t odd;
  ASSERT_EQ(0, regcomp(&odd, "^v[0-9]*[13579]$", REG_NOSUB));
  // The counts lie on both sides of the change between the two ways of holding variables, so the
  // same checks run against each.
  for (int n : {1, 2, 6, 7, 8, 13}) {
    Res* r = make(("r" + std::to_string(n)).c_str());
    // Keeps the identifiers at hand for the whole round, so that variables already removed can
    // still be asked for by handle.
    std::vector<QelImmStr> ids;
    for (int i = 0; i < n; ++i) ids.push_back(str(("v" + std::to_string(i)).c_str()));
    // Entered from the last to the first, so that a walk in the order of entry does not pass as a
    // sorted one by accident. The even ones are persistent.
    for (int i = n - 1; i >= 0; --i)
      r->setVariable(ids[i].getHandle(), static_cast<uint32_t>(i + 1), static_cast<const char*>(nullptr), i % 2 == 0,
                     nullptr);
    // Compares the resource with the set of variables that should remain. v3 must read 4 while
    // held and 0 once removed, and the walk must give exactly the held ones in the order of
    // qelCompareKeys, which need not be that of their names.
    auto expectHeld = [&](const char* step, auto held) {
      std::vector<QelImmStr::Handle*> expected;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(held(i) ? static_cast<uint32_t>(i + 1) : 0u, r->getVariable(ids[i].getHandle()))
            << step << ", " << n << " variables: v" << i;
        if (held(i)) expected.push_back(ids[i].getHandle());
      }
      std::sort(expected.begin(), expected.end(),
                [](QelImmStr::Handle* a, QelImmStr::Handle* b) { return qelCompareKeys(a, b) < 0; });
      std::vector<std::string> walked, want;
      auto collect = [](const char* szId, uint32_t, const char*, void* p) {
        static_cast<std::vector<std::string>*>(p)->push_back(szId);
        return 1;
      };
      EXPECT_EQ(1, r->forEachVariable(collect, &walked));
      for (QelImmStr::Handle* hId : expected) want.push_back(text(hId));
      EXPECT_EQ(want, walked) << step << ", " << n << " variables";
    };
    expectHeld("set", [](int) { return true; });
    // Number 0 without a text removes every third variable: v0, v3, v6 and so on.
    for (int i = 0; i < n; i += 3)
      r->setVariable(ids[i].getHandle(), 0, static_cast<const char*>(nullptr), 1, nullptr);
    expectHeld("reset", [](int i) { return i % 3 != 0; });
    r->clearVariable(&odd);
    expectHeld("cleared", [](int i) { return i % 3 != 0 && i % 2 == 0; });
    uint32_t uPersistent = 0;
    for (int i = 0; i < n; ++i) uPersistent += i % 3 != 0 && i % 2 == 0 ? 1 : 0;
    // Every variable left has an even number and was set as persistent. With 13 variables these
    // are v2, v4, v8 and v10, so the chain must hold 4.
    EXPECT_EQ(uPersistent, r->getNumOfPersistentVars()) << n << " variables";
  }
  regfree(&odd);
}

TEST_F(ResourceTest, HistoryTextsUseTheHistoryMaps) {
  Res* r = make("r");
  QelVariable::HistoryMap* map = structure().createVariableHistoryMap(str("status/observed").getHandle());
  // Every %TEXT% in a message is replaced, not just the first, and a variable without a text puts
  // NO_TEXT there.
  map->addMessage(0x200, "Online: %TEXT% (%TEXT%)");
  map->addMessage(0x8, "Offline");
  EXPECT_EQ("Online: NO_TEXT (NO_TEXT)",
            text(r->formatVariableHistory(nullptr, h("status/observed"), 0x200, nullptr).getHandle()));
  EXPECT_EQ("Online: up (up)",
            text(r->formatVariableHistory(nullptr, h("status/observed"), 0x200, str("up").getHandle()).getHandle()));
  // A message found in the map is used as it stands, so the prefix does not appear in the result.
  EXPECT_EQ("Offline", text(r->formatVariableHistory("P ", h("status/observed"), 0x8, nullptr).getHandle()));
  // The map has no message for 0x4. Without a prefix the result is the bare hexadecimal number;
  // with one it is the full sentence naming the variable.
  EXPECT_EQ("00000004", text(r->formatVariableHistory(nullptr, h("status/observed"), 0x4, nullptr).getHandle()));
  EXPECT_EQ("P status/observed set to 00000004; NO_TEXT",
            text(r->formatVariableHistory("P ", h("status/observed"), 0x4, nullptr).getHandle()));
  r->setVar("status/observed", 0x8, nullptr);
  r->recordVariableHistory(h("status/observed"));
  std::vector<std::string> msgs;
  // Collects the second string argument, the message, and returns 1 to go on with the walk.
  auto collect = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char* sz, void* p) {
    static_cast<std::vector<std::string>*>(p)->push_back(sz);
    return 1;
  };
  EXPECT_EQ(1, r->forEachResourceHistoryMsg(collect, &msgs));
  EXPECT_EQ(std::vector<std::string>{"Offline"}, msgs);
}

// Saving and restoring.

TEST(ResourcePersistence, PersistentVariablesComeBackWithoutNoticesInReverseChainOrder) {
  using QelPersistent::Storage;
  // The stores are registered before a Storage is constructed, for the saving as well as for the
  // restoring half.
  registerStores();
  Storage::MemoryImage image;
  {
    // The storage outlives the structure, and the inner block ends the factory and the owner
    // before destroyInstance. The restoring half below keeps the same order.
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      QelConfig::Source* src = owner.locateOrAddConfigSource("src");
      Res* r = new Res(src);
      QelStructure::current->addResource(r, "saved");
      r->setVar("first", 1, "one");
      r->setVar("second", 2, nullptr);
      r->setVariable(QelImmStr("transient", QelStructure::current).getHandle(), 3,
                     static_cast<const char*>(nullptr), 0, nullptr);
      Res* bare = new Res(src);
      QelStructure::current->addResource(bare, "bare");
      QelVariable::HistoryMap* map =
          QelStructure::current->createVariableHistoryMap(QelImmStr("first", QelStructure::current).getHandle());
      // Added out of numerical order, so that the ordered walk after the restore cannot come from
      // the order of entry.
      map->addMessage(0xFFFFFFFF, "max");
      map->addMessage(0, "zero");
      map->addMessage(5, "five");
      map->handlePersistentUpdate();
      // Writes the pending changes to the stores. The descriptors below and the recorded image
      // show the state as of this call.
      storage.updateStores();
      const auto* d = static_cast<const Res::PersistentDescriptor*>(
          storage.resolveAddress(r->getPersistentHandle(), sizeof(Res::PersistentDescriptor)));
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(r->getId().getPersistentHandle(), d->hId);
      // Only "first" and "second" are saved, because "transient" was set without persistence.
      EXPECT_EQ(2u, d->variablesSection.numberOfElements());
      EXPECT_EQ(20u, sizeof(QelPersistentRecord::Resource));
      const auto* db = static_cast<const Res::PersistentDescriptor*>(
          storage.resolveAddress(bare->getPersistentHandle(), sizeof(Res::PersistentDescriptor)));
      ASSERT_NE(nullptr, db);
      // A resource without persistent variables is still saved, with an empty section for them.
      EXPECT_TRUE(db->variablesSection.isEmpty());
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    // The factory and the owner are set up before this, and the image is loaded first. The restore
    // then creates the resources, their configuration source and the history maps anew.
    storage.restore();
    QelResource* r = QelStructure::current->locateResource("saved");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1u, r->getVariable("first"));
    EXPECT_STREQ("one", r->getVarStr("first"));
    EXPECT_EQ(2u, r->getVariable("second"));
    EXPECT_EQ(0u, r->getVariable("transient"));
    EXPECT_EQ(2u, r->getNumOfPersistentVars());
    // Saved newest first, restored each at the head: the chain comes back
    // reversed.
    EXPECT_STREQ("first", r->getPersistentVariable()->getId().getText());
    ASSERT_NE(nullptr, r->getConfigSource());
    EXPECT_STREQ("src", r->getConfigSource()->getId().getText());
    QelVariable::HistoryMap* map =
        QelStructure::current->locateVariableHistoryMap(QelStructure::current->locateHandle("first"));
    ASSERT_NE(nullptr, map);
    std::vector<uint32_t> numbers;
    QelVariable::HistoryMap::Map::Cursor c(map->getMap());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) numbers.push_back(c.element()->iv_uNumber);
    // The numbers are ordered as unsigned. Compared as signed, 0xFFFFFFFF would be -1 and come
    // before 0.
    EXPECT_EQ((std::vector<uint32_t>{0, 5, 0xFFFFFFFF}), numbers);
    // The flag goes in as 1 and comes back as 0 when the number already has a message, so the
    // caller can tell a found entry from a new one.
    int32_t fInsert = 1;
    EXPECT_STREQ("max", QelImmStr::getText(map->locateMessage(0xFFFFFFFF, fInsert)));
    EXPECT_EQ(0, fInsert);
  }
  QelStructure::destroyInstance();
}

}  // namespace

namespace {

using namespace modeltest;

TEST_F(ResourceTest, TheStructureWalksAndSelectsEveryResource) {
  Res* a = make("g/a");
  Res* b = make("b");
  int n = 0;
  // Returning 0 on the second call ends the walk, and allResourcesDo passes that 0 on. "g/a" lies
  // below a group, so reaching two resources shows that the walk goes into nested names.
  auto count = [](QelResource*, void* p) { return ++*static_cast<int*>(p) < 2 ? 1 : 0; };
  EXPECT_EQ(0, structure().allResourcesDo(count, &n));
  EXPECT_EQ(2, n);
  QelPart::Request request;
  {
    QelResHNS::ObjectSet set;
    structure().selectAllResources(set);
    EXPECT_EQ(2u, set.numberOfElements());
    EXPECT_TRUE(set.contains(a));
    EXPECT_TRUE(set.contains(b));
  }
  EXPECT_EQ(2u, structure().getNumberOfResources());
}

}  // namespace

namespace {

using namespace modeltest;

TEST_F(ResourceTest, AResourceCarryingANameItWasNotEnteredUnderLeavesTheNamesakeAlone) {
  Res* x = make("x");
  Res* imposter = new Res(source);
  // Gives the object the identifier without an entry in the name space, where "x" still leads to
  // the other resource.
  imposter->addedToHNS(h("x"));  // as a restored resource holds its saved name
  // The destructor must remove the entry only if it leads to this very object. Going by the name
  // alone, it would take x out of the name space.
  delete imposter;
  EXPECT_EQ(x, structure().locateResource("x"));
}

}  // namespace
