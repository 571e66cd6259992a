/*
 * Exercises messages and how a resource delivers them to the agent proxies that subscribe to it,
 * judged by the rows that leave the model. A test defines a message with classes, files proxies
 * under names of the form Subscribe/user/class, sends, then harvests and reads the outgoing
 * vectors back as lists of texts. A harvest takes away what was queued, so the rows of several
 * sends turn up together or apart depending on where it stands. The query that lists messages and
 * a round trip through a storage image come at the end.
 */
#include "resource/QelResourceMessages.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "support/proxy_env.h"

namespace {

using modeltest::Res;
using modeltest::WorkItemTest;
typedef QelResource::Message Message;

// A resolved strings operand as the reader leaves it: count, text operands,
// their run-time entries, the texts and, for an entry with an interned
// form, the slot that holds its handle.
class StringsOperand {
 public:
  // Lays out one block: count, n operands of 4 bytes, padding, n entries of 8 bytes, the texts,
  // padding, n slots of 8 bytes. For the items plain and second the entries start at align(4 + 8)
  // = 16, the texts at 32 and 38, off ends at 45 and the slots start at 48.
  explicit StringsOperand(const std::vector<std::pair<std::string, QelImmStr::Handle*>>& items) {
    const size_t n = items.size();
    const size_t uEntries = align(4 + 4 * n);
    size_t off = uEntries + 8 * n;
    std::vector<size_t> texts;
    for (const auto& item : items) {
      texts.push_back(off);
      off += item.first.size() + 1;
    }
    const size_t uSlots = align(off);
    iv_words.assign((uSlots + 8 * n) / 8 + 1, 0);
    char* b = reinterpret_cast<char*>(iv_words.data());
    const uint32_t uCount = static_cast<uint32_t>(n);
    memcpy(b, &uCount, 4);
    for (size_t i = 0; i < n; ++i) {
      auto* e = reinterpret_cast<QelDataVector::Dictionary::RuntimeEntry*>(b + uEntries + 8 * i);
      memcpy(b + texts[i], items[i].first.c_str(), items[i].first.size() + 1);
      e->setText(b + texts[i]);
      QelImmStr::Handle* h = items[i].second;
      // 0 marks an entry without an interned form. It cannot be a real distance, since the slots
      // lie behind the entries.
      e->hText = 0;
      if (h != nullptr) {
        memcpy(b + uSlots + 8 * i, &h, sizeof h);
        // The distance runs from the entry to its slot, not from the start of the block: with two
        // items, entry 0 at 16 and slot 0 at 48 give 32.
        e->hText = static_cast<unsigned int>(uSlots + 8 * i - (uEntries + 8 * i));
      }
      reinterpret_cast<QelDataVector::String*>(b + 4 + 4 * i)
          ->setEntryOffset(reinterpret_cast<const QelDataVector::Dictionary::Entry*>(e));
    }
  }
  const QelDataVector::ArrayOfStrings* get() const {
    return reinterpret_cast<const QelDataVector::ArrayOfStrings*>(iv_words.data());
  }

 private:
  // Rounds up to a multiple of 8: 12 becomes 16, 45 becomes 48, and 48 stays.
  static size_t align(size_t u) { return (u + 7) / 8 * 8; }
  // Words of 8 bytes instead of chars, so that entries and slots, which sit at multiples of 8, are
  // aligned for the casts.
  std::vector<uint64_t> iv_words;
};

class MessageTest : public WorkItemTest {
 protected:
  // The strings made by str are temporaries that end with the create call, so the message lives on
  // its own uses of the handles. Classes are added afterwards because creating an id that exists
  // already empties its class list.
  Message* message(const char* id, const char* text, std::vector<const char*> classes) {
    Message* m = structure().createMessage(str(id).getHandle(), str(text).getHandle());
    for (const char* c : classes) m->addClass(c);
    return m;
  }
  // The rows of the messages vector harvested for the address: subscriber,
  // then the parameter texts.
  typedef std::vector<std::vector<std::string>> Rows;
  // Skips vectors for other addresses and flattens the rest: subscriber, message id and message
  // text from the fixed columns, then one text per block. A row without parameters has three
  // texts, one with just the resource id has four.
  static Rows rowsFor(const std::vector<Harvested>& all, const std::string& strAddress) {
    Rows rows;
    for (const Harvested& h : all) {
      if (h.strAddress != strAddress) continue;
      EXPECT_EQ(QelAgentProxy::OutMsg::MESSAGES, h.nContentsType);
      const ReadTable* t = table(h.v, QelDataVector::tidMessages);
      if (t == nullptr) {
        // An ASSERT macro needs a function returning void, so the failure is recorded and the loop
        // goes on with the next vector.
        ADD_FAILURE() << "no messages table";
        continue;
      }
      for (size_t r = 0; r < t->rows.size(); ++r) {
        std::vector<std::string> row = {textAt(h.v, at(*t, r, 0xa011)), textAt(h.v, at(*t, r, 0xa021)),
                                        textAt(h.v, at(*t, r, 0xa031))};
        for (size_t b = 0; b < t->blocks[r].size(); ++b) row.push_back(textAt(h.v, blockAt(*t, r, b, 0xa041)));
        rows.push_back(row);
      }
    }
    return rows;
  }
};

TEST_F(MessageTest, AClassIsHeldOnceWithOneUseAndUninternedTextsAreNoClass) {
  Message* m = message("MSG1", "hello", {"ClassA"});
  QelImmStr::Handle* hClass = h("ClassA");
  ASSERT_NE(nullptr, hClass);
  // The message's own use is the one counted here; looking the handle up with h adds none. The
  // adds below, one by text and one by handle, must leave it at 1.
  EXPECT_EQ(1u, QelImmStr::getUsage(hClass));
  m->addClass("ClassA");
  m->addClass(hClass);
  EXPECT_EQ(1u, m->getNumOfClasses());
  EXPECT_EQ(1u, QelImmStr::getUsage(hClass));
  EXPECT_TRUE(m->hasClass("ClassA"));
  EXPECT_TRUE(m->hasClass(hClass));
  EXPECT_FALSE(m->hasClass("NeverInterned"));
  EXPECT_EQ(nullptr, h("NeverInterned")) << "looked up, not interned";

  // A reload's definition: the same object, its classes gone, its text new.
  EXPECT_EQ(m, structure().createMessage(str("MSG1").getHandle(), str("bye").getHandle()));
  EXPECT_EQ(0u, m->getNumOfClasses());
  EXPECT_EQ(nullptr, h("ClassA")) << "its one use was released";
  EXPECT_EQ("bye", text(m->getText().getHandle()));
  EXPECT_EQ(m, structure().locateMessage(h("MSG1")));

  // The message is gone after this call, so the checks below go by id and leave m alone.
  m->getConfigObjectFactory()->deleteConfigObject(m);
  EXPECT_EQ(nullptr, structure().locateMessage(h("MSG1")));
  EXPECT_EQ(0u, structure().getNumOfMessages());
}

// A send looks for the message's classes directly below Subscribe/user and writes one row for a
// pair of user and proxy, however many classes match. user1 is found through p1 by ClassA and by
// ClassB, yet addr1 gets one row for it.
TEST_F(MessageTest, AProxyGetsOneRowPerSubscriberAndSend) {
  Res* r = make("res1");
  QelAgentProxy* p1 = proxy("agent1", "addr1");
  QelAgentProxy* p2 = proxy("agent2", "addr2");
  Res* plain = make("plainSubscriber");
  // user1 holds both classes of the message, twice through p1.
  ASSERT_EQ(1, subscribe(p1, "Subscribe/user1/ClassA", "res1"));
  ASSERT_EQ(1, subscribe(p1, "Subscribe/user1/ClassB", "res1"));
  ASSERT_EQ(1, subscribe(p2, "Subscribe/user1/ClassB", "res1"));
  // user2 leads to p1 as well; user3's class is not the message's.
  ASSERT_EQ(1, subscribe(p1, "Subscribe/user2/ClassA", "res1"));
  ASSERT_EQ(1, subscribe(p2, "Subscribe/user3/ClassC", "res1"));
  // Not visited: a deeper directory, a resource that is no proxy, another
  // directory.
  ASSERT_EQ(1, subscribe(p2, "Subscribe/user4/deeper/ClassA", "res1"));
  ASSERT_EQ(1, subscribe(plain, "Subscribe/user5/ClassA", "res1"));
  ASSERT_EQ(1, subscribe(p2, "SubscribeEvent/user6/ClassA", "res1"));

  Message* m = message("MSG1", "hello", {"ClassA", "ClassB"});
  // The typed null means no parameters. The resource id handed over second becomes the first block
  // of the row, which is why res1 ends the expected rows.
  r->sendMessage(m, r->getId().getHandle(), static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  std::vector<Harvested> all = harvest();
  EXPECT_EQ(2u, all.size());
  EXPECT_EQ((Rows{{"user1", "MSG1", "hello", "res1"}, {"user2", "MSG1", "hello", "res1"}}), rowsFor(all, "addr1"));
  EXPECT_EQ((Rows{{"user1", "MSG1", "hello", "res1"}}), rowsFor(all, "addr2"));

  // Without a resource id or parameters: a row without blocks. A message
  // without classes reaches nobody.
  r->sendMessage(m, nullptr, static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  r->sendMessage(message("MSG2", "none", {}), r->getId().getHandle(),
                 static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  all = harvest();
  EXPECT_EQ((Rows{{"user1", "MSG1", "hello"}, {"user2", "MSG1", "hello"}}), rowsFor(all, "addr1"));
  EXPECT_EQ((Rows{{"user1", "MSG1", "hello"}}), rowsFor(all, "addr2"));

  // A resource without subscribers, and a null message: nothing.
  make("res2")->sendMessage(m, nullptr, static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  r->sendMessage(nullptr, nullptr, static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  EXPECT_TRUE(harvest().empty());
}

TEST_F(MessageTest, ParametersAreTextsOrInAGlobalProcedureTheirInternedForm) {
  Res* r = make("res1");
  QelAgentProxy* p = proxy("agent1", "addr1");
  ASSERT_EQ(1, subscribe(p, "Subscribe/user1/ClassA", "res1"));
  Message* m = message("MSG1", "hello", {"ClassA"});
  QelImmStr interned = str("interned");
  // The operand stores the handle of interned, so that string is declared first and lives longer.
  // second has no handle and must come out as its text in either kind of procedure.
  StringsOperand strings({{"plain", interned.getHandle()}, {"second", nullptr}});

  // The current context tells: a context runs a global procedure until it
  // runs a local one.
  context.setRunningLocalProcedure();
  r->sendMessage(m, r->getId().getHandle(), strings.get());
  {
    QelPCode::Interpreter::Context running;
    ASSERT_EQ(1, running.isRunningGlobalProcedure());
    // The structure now points at a local object, so the fixture's context is put back before
    // running goes out of scope.
    structure().setCurrentContext(&running);
    r->sendMessage(m, r->getId().getHandle(), strings.get());
    structure().setCurrentContext(&context);
  }
  // The engine's own texts.
  QelImmStr a = str("A"), b = str("B");
  QelImmStr::Handle* const params[] = {a.getHandle(), b.getHandle()};
  r->sendMessage(m, nullptr, params, 2);
  // One harvest returns the three sends in the order they were made. The last had no resource id,
  // so A is its first block.
  EXPECT_EQ((Rows{{"user1", "MSG1", "hello", "res1", "plain", "second"},
                  {"user1", "MSG1", "hello", "res1", "interned", "second"},
                  {"user1", "MSG1", "hello", "A", "B"}}),
            rowsFor(harvest(), "addr1"));
}

TEST_F(MessageTest, AProxyWithoutCommsAddressTextLosesItsMessages) {
  Res* r = make("res1");
  QelAgentProxy* quiet = proxy("quiet", nullptr);
  QelAgentProxy* p = proxy("agent1", "addr1");
  ASSERT_EQ(1, subscribe(quiet, "Subscribe/user1/ClassA", "res1"));
  ASSERT_EQ(1, subscribe(p, "Subscribe/user1/ClassA", "res1"));
  r->sendMessage(message("MSG1", "hello", {"ClassA"}), nullptr,
                 static_cast<const QelDataVector::ArrayOfStrings*>(nullptr));
  // The send queues the row even for a proxy without an address; the harvest is what throws it
  // away.
  ASSERT_NE(nullptr, quiet->getMessagesTable());
  std::vector<Harvested> all = harvest();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("addr1", all[0].strAddress);
  EXPECT_EQ(nullptr, quiet->getMessagesTable());
  EXPECT_FALSE(structure().isOnMessageHarvesting(quiet));
}

// Notify messages of requests go to the subscribers of the request's
// resource and of "QelGlobals", both with the request's resource as sender.
TEST_F(MessageTest, ANotifyMessageReachesTheResourceAndQelGlobals) {
  Res* r = make("res1");
  make("QelGlobals");
  QelAgentProxy* local = proxy("local", "addrL");
  QelAgentProxy* global = proxy("global", "addrG");
  ASSERT_EQ(1, subscribe(local, "Subscribe/ops/Requests", "res1"));
  ASSERT_EQ(1, subscribe(global, "Subscribe/all/Requests", "QelGlobals"));
  // The id has to be the one RequestTimeout::cv_hId names, or the send ends in the not-found error
  // checked at the end.
  message("QELL6284I", "Request timed out", {"Requests"});
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 1, 10, 0);
  ASSERT_TRUE(r->addRequest(q));

  q->sendNotifyMessage(QelLogic::Message::RequestTimeout::cv_hId);
  const std::vector<std::string> params = {"res1", "desiredStatus", "00000001", "op"};
  std::vector<Harvested> all = harvest();
  Rows expectedLocal = {{"ops", "QELL6284I", "Request timed out"}};
  expectedLocal[0].insert(expectedLocal[0].end(), params.begin(), params.end());
  Rows expectedGlobal = {{"all", "QELL6284I", "Request timed out"}};
  expectedGlobal[0].insert(expectedGlobal[0].end(), params.begin(), params.end());
  EXPECT_EQ(expectedLocal, rowsFor(all, "addrL"));
  EXPECT_EQ(expectedGlobal, rowsFor(all, "addrG"));
  EXPECT_EQ(0u, context.getRetCode());

  // An undefined message is a work-item error.
  q->sendNotifyMessage(QelLogic::Message::RequestExpired::cv_hId);
  EXPECT_TRUE(harvest().empty());
  EXPECT_EQ(static_cast<unsigned>(QelDataVector::rcWorkItemError), context.getRetCode());
  EXPECT_EQ(QelPCode::Interpreter::Context::reasonNumber(QelDataVector::rsnMessageNotFound),
            context.getRetCodeReason());
}

TEST_F(MessageTest, TheMessagesQueryWritesARowPerMessageWithItsClasses) {
  // The source in force when a message is created shows up in its row. MSG2 is created with none,
  // which leaves the text after its last colon empty.
  source = owner->locateOrAddConfigSource("policy");
  owner->setUpdateConfigSource(source);
  message("MSG1", "hello", {"ClassA", "ClassB"});
  owner->setUpdateConfigSource(nullptr);
  message("MSG2", "bye", {});
  // The query's table in the work item's partition.
  const std::vector<unsigned int> words = {24 + 8 * 3 + 4, 1, 0x80000212u, 0, 3, 0xa021, 0, 0xa031, 0, 0x11011, 0,
                                           1, 0xa051};
  // The descriptor's first word is its size in bytes: 24 + 8 * 3 + 4 = 52, the 13 words listed.
  // Another column of the first kind would add two words and raise the 3 in both places.
  QelDataVector::OutMsg msg(nullptr, requestPart.get(), QelStructure::current, nullptr, 0, 0);
  structure().queryMessages(
      msg.addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(words.data()), nullptr, 1));
  std::vector<unsigned int> out(msg.getExternalizedSize(0) / 4);
  msg.externalize(out.data(), 0, 0, 0);
  outmsg_test::ReadVector v = outmsg_test::readBack(out.data(), out.size() * 4);
  ASSERT_EQ(1u, v.tables.size());
  const ReadTable& t = v.tables[0];
  ASSERT_EQ(2u, t.rows.size());
  std::vector<std::string> rows;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    std::string s = textAt(v, at(t, r, 0xa021)) + ":" + textAt(v, at(t, r, 0xa031)) + ":" +
                    textAt(v, at(t, r, 0x11011));
    std::vector<std::string> classes;
    for (size_t b = 0; b < t.blocks[r].size(); ++b) classes.push_back(textAt(v, blockAt(t, r, b, 0xa051)));
    // Classes and rows are sorted before comparing, so the test does not depend on the order the
    // query writes them in.
    std::sort(classes.begin(), classes.end());
    for (const std::string& c : classes) s += ":" + c;
    rows.push_back(s);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::string>{"MSG1:hello:policy:ClassA:ClassB", "MSG2:bye:"}), rows);
}

TEST(MessagePersistence, MessagesComeBackWithTheirClasses) {
  using QelPersistent::Storage;
  Storage::registerStore(QelPersistent::SLOT_RESOURCE_MESSAGE, &QelPersistentStore<Message>::create);
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      // The owner and the strings sit in an inner scope so that they are destroyed before the
      // structure they refer to.
      QelConfigFor<QelPart::Structure>::Owner owner;
      QelImmStr id("MSG1", QelStructure::current), text("hello", QelStructure::current);
      Message* m = QelStructure::current->createMessage(id.getHandle(), text.getHandle());
      m->addClass("ClassA");
      m->addClass("ClassB");
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    Message* m = QelStructure::current->locateMessage(QelStructure::current->locateHandle("MSG1"));
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("hello", m->getText().getText());
    EXPECT_EQ(2u, m->getNumOfClasses());
    EXPECT_TRUE(m->hasClass("ClassA"));
    EXPECT_TRUE(m->hasClass("ClassB"));
  }
  QelStructure::destroyInstance();
}

}  // namespace
