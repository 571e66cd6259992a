#include "resource/QelVariable.h"

#include <gtest/gtest.h>

#include "support/model_env.h"

namespace {

using namespace modeltest;

class VariableTest : public ModelTest {};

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
    EXPECT_EQ(3u, QelImmStr::getUsage(t.getHandle()));
    copy.setText(t.getHandle());
    EXPECT_EQ(3u, QelImmStr::getUsage(t.getHandle())) << "the same handle changes nothing";
    copy.setText("other");
    EXPECT_EQ(2u, QelImmStr::getUsage(t.getHandle()));
    EXPECT_TRUE(copy.hasText());
  }
  EXPECT_EQ(1u, QelImmStr::getUsage(t.getHandle()));
  EXPECT_EQ(1u, QelImmStr::getUsage(id.getHandle()));
}

TEST_F(VariableTest, HistoryMapEntries) {
  QelVariable::HistoryMap* map = structure().createVariableHistoryMap(str("status/observed").getHandle());
  EXPECT_EQ(map, structure().locateVariableHistoryMap(h("status/observed")));
  EXPECT_TRUE(map->isEmpty());
  map->addMessage(5, "five %TEXT%");
  QelImmStr old = str("five %TEXT%");
  uint32_t uUses = QelImmStr::getUsage(old.getHandle());
  map->addMessage(5, "FIVE");
  EXPECT_EQ(uUses - 1, QelImmStr::getUsage(old.getHandle())) << "the replaced message loses one use";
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
  EXPECT_EQ(nullptr, h("FIVE"));
  EXPECT_EQ("six %TEXT%", text(map->locateMessage(6, fInsert)));
  // A configuration update of an existing map empties it.
  EXPECT_EQ(map, structure().createVariableHistoryMap(h("status/observed")));
  EXPECT_TRUE(map->isEmpty());
  map->getConfigObjectFactory()->deleteConfigObject(map);
  EXPECT_EQ(nullptr, structure().locateVariableHistoryMap(h("status/observed")));
}

}  // namespace
