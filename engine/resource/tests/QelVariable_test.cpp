/*
 * Checks name parsing, the use counts of shared string handles, message replacement in history
 * maps, and the answers to queries. The model helpers supply the structure and the resources, and
 * the tests call their methods directly. Query tests fill a table in an inner block, read it into
 * a ReadVector and check the rows and blocks once the table is gone. Cells that stand for strings
 * hold keys into the vector's texts, and an absent text or source answers 0.
 */
#include "resource/QelVariable.h"

#include <gtest/gtest.h>

#include "support/model_env.h"

namespace {

using namespace modeltest;

class VariableTest : public ModelTest {};

// acquireHandle returns the id and reports what follows the sign through one of two outputs: the
// resource if it exists, otherwise only its name. "a@b@c" gives the id "a" and the name "b@c",
// because later signs belong to the resource name.
TEST_F(VariableTest, QualifiedNamesSplitAtTheFirstAtSign) {
  Res* r = make("node/1");
  struct Case {
    const char* szName;
    const char* szId;
    QelResource* pResource;
    const char* szResourceName;  // interned for a missing resource
  };
  const Case cases[] = {
      {"status/observed@node/1", "status/observed", r, nullptr},
      {"status/observed@nobody", "status/observed", nullptr, "nobody"},
      {"status/observed", "status/observed", nullptr, nullptr},
      {"a@b@c", "a", nullptr, "b@c"},
      {"flag/x@", "flag/x", nullptr, ""},
  };
  for (const Case& c : cases) {
    // Both outputs start at 1, which matches no expected result, so the checks below fail if
    // acquireHandle leaves either one unwritten.
    QelResource* pResource = reinterpret_cast<QelResource*>(1);
    QelImmStr::Handle* hName = reinterpret_cast<QelImmStr::Handle*>(1);
    QelImmStr::Handle* hId = QelVariable::acquireHandle(c.szName, pResource, hName);
    EXPECT_EQ(c.szId, text(hId)) << c.szName;
    EXPECT_EQ(c.pResource, pResource) << c.szName;
    if (c.szResourceName == nullptr) {
      EXPECT_EQ(nullptr, hName) << c.szName;
    } else {
      ASSERT_NE(nullptr, hName) << c.szName;
      EXPECT_EQ(c.szResourceName, text(hName));
    }
    QelVariable::releaseHandle(hId);
    // hName is null when the resource was found or none was named, so this also relies on
    // releaseHandle accepting null.
    QelImmStr::releaseHandle(hName);
  }
  QelResource* pResource = nullptr;
  QelImmStr::Handle* hName = nullptr;
  EXPECT_EQ(nullptr, QelVariable::acquireHandle(nullptr, pResource, hName));
  EXPECT_EQ(nullptr, QelVariable::locateHandle("never/seen"));
}

TEST_F(VariableTest, ValuesHoldOneUseOfTheirHandles) {
  QelImmStr id = str("v"), t = str("t");
  {
    QelVariable v(id.getHandle(), 3, t.getHandle());
    QelVariable copy(v);
    // Three uses: t itself, v and copy.
    EXPECT_EQ(3u, QelImmStr::getUsage(t.getHandle()));
    copy.setText(t.getHandle());
    EXPECT_EQ(3u, QelImmStr::getUsage(t.getHandle())) << "the same handle changes nothing";
    copy.setText("other");
    // Taking "other" made copy give up its use, which leaves t and v.
    EXPECT_EQ(2u, QelImmStr::getUsage(t.getHandle()));
    EXPECT_TRUE(copy.hasText());
  }
  // Both variables are destroyed by now, so only the local strings still hold a use.
  EXPECT_EQ(1u, QelImmStr::getUsage(t.getHandle()));
  EXPECT_EQ(1u, QelImmStr::getUsage(id.getHandle()));
}

TEST_F(VariableTest, HistoryMapEntries) {
  QelVariable::HistoryMap* map = structure().createVariableHistoryMap(str("status/observed").getHandle());
  EXPECT_EQ(map, structure().locateVariableHistoryMap(h("status/observed")));
  EXPECT_TRUE(map->isEmpty());
  map->addMessage(5, "five %TEXT%");
  QelImmStr old = str("five %TEXT%");
  // old holds a use of its own, so the handle outlives the replacement and its count can still be
  // read.
  uint32_t uUses = QelImmStr::getUsage(old.getHandle());
  map->addMessage(5, "FIVE");
  EXPECT_EQ(uUses - 1, QelImmStr::getUsage(old.getHandle())) << "the replaced message loses one use";
  // A start value other than 0 or 1 shows that locateMessage writes the flag. It becomes 1 for a
  // message with %TEXT% in it, and 0 for one without it or for a value that has no message.
  int32_t fInsert = 7;
  EXPECT_EQ("FIVE", text(map->locateMessage(5, fInsert)));
  EXPECT_EQ(0, fInsert);
  map->addMessage(6, "six %TEXT%");
  EXPECT_EQ("six %TEXT%", text(map->locateMessage(6, fInsert)));
  EXPECT_EQ(1, fInsert);
  EXPECT_EQ(nullptr, map->locateMessage(7, fInsert));
  EXPECT_EQ(0, fInsert);
  EXPECT_EQ(0, map->removeMessage(7));
  EXPECT_EQ(1, map->removeMessage(5));
  // Removal gave up the last use of this text, so no handle can be found for it any more.
  EXPECT_EQ(nullptr, h("FIVE"));
  EXPECT_EQ("six %TEXT%", text(map->locateMessage(6, fInsert)));
  // A configuration update of an existing map empties it.
  EXPECT_EQ(map, structure().createVariableHistoryMap(h("status/observed")));
  EXPECT_TRUE(map->isEmpty());
  map->getConfigObjectFactory()->deleteConfigObject(map);
  EXPECT_EQ(nullptr, structure().locateVariableHistoryMap(h("status/observed")));
}

}  // namespace

#include "support/query_table.h"

namespace {

using namespace modeltest;

TEST_F(VariableTest, HistoryMapsAnswerInValueOrder) {
  QelVariable::HistoryMap* map = structure().createVariableHistoryMap(str("status/observed").getHandle());
  // The values go in from highest to lowest. 0xFFFFFFFF must still answer last; a signed
  // comparison would take it for -1 and put it before 0.
  map->addMessage(0xFFFFFFFF, "max");
  map->addMessage(5, "five");
  map->addMessage(0, "zero");
  outmsg_test::ReadVector v;
  {
    QueryTable q({0x2011, 0x11011}, {0x2020, 0x2051});
    structure().queryVariableHistoryMaps(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables.size());
  ASSERT_EQ(1u, v.tables[0].rows.size());
  EXPECT_EQ("status/observed", v.texts.at(v.tables[0].rows[0][0]));
  EXPECT_EQ(0u, v.tables[0].rows[0][1]) << "no source";
  const auto& blocks = v.tables[0].blocks.at(0);
  ASSERT_EQ(3u, blocks.size());
  EXPECT_EQ(0u, blocks[0][0]);
  EXPECT_EQ("zero", v.texts.at(blocks[0][1]));
  EXPECT_EQ(5u, blocks[1][0]);
  EXPECT_EQ("five", v.texts.at(blocks[1][1]));
  EXPECT_EQ(0xFFFFFFFFu, blocks[2][0]);
  EXPECT_EQ("max", v.texts.at(blocks[2][1]));
}

TEST_F(VariableTest, ResourceVariablesAndNatureAnswer) {
  Res* r = make("node/1");
  r->setVar("a", 7, "seven");
  // The cast gives the null argument the type of a character pointer. The variable has a value but
  // no text, so its text cell below is 0.
  r->setVariable(str("b").getHandle(), 3, static_cast<const char*>(nullptr), 0, nullptr);
  outmsg_test::ReadVector v;
  {
    QueryTable q({0x1011}, {0x2011, 0x2020, 0x2031, 0x2040});
    r->queryVariables(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  EXPECT_EQ("node/1", v.texts.at(v.tables[0].rows[0][0]));
  const auto& blocks = v.tables[0].blocks.at(0);
  ASSERT_EQ(2u, blocks.size());
  // The test does not depend on the order of the two variables and matches each block by its name.
  for (const auto& b : blocks) {
    if (v.texts.at(b[0]) == "a") {
      EXPECT_EQ(7u, b[1]);
      EXPECT_EQ("seven", v.texts.at(b[2]));
      EXPECT_EQ(1u, b[3]);
    } else {
      EXPECT_EQ("b", v.texts.at(b[0]));
      EXPECT_EQ(3u, b[1]);
      EXPECT_EQ(0u, b[2]);
      EXPECT_EQ(0u, b[3]);
    }
  }
  {
    QueryTable q({0x1011, 0x11051, 0x11011, 0x11021}, {});
    r->queryNature(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  EXPECT_EQ("node/1", v.texts.at(v.tables[0].rows[0][0]));
  EXPECT_EQ("Resource", v.texts.at(v.tables[0].rows[0][1]));
  EXPECT_EQ("src", v.texts.at(v.tables[0].rows[0][2]));
  EXPECT_EQ(0u, v.tables[0].rows[0][3]) << "the source belongs to no part";
}

}  // namespace
