/*
 * Builds response vectors through OutMsg, writes them to memory or to a sink, and reads the bytes
 * back to compare them with the values put in. A Descriptor supplies a table's columns in the
 * layout addTable takes. A test then calls addRow, sets the fixed columns, calls addBlock and sets
 * the block columns, in that order, because after addBlock a value is looked up among the block
 * columns. Texts go through one dictionary per message, so a text cell holds an index, with 0 for
 * no text. Messages share handles from the fixture's structure dictionary and end before it does.
 */
#include "dvect/qeldvect_outmsg.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "structure/QelStructure.h"
#include "containers/QelThrdDictionary.h"
#include "base/QelTime.h"
#include "support/outmsg_reader.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_procedure.h"
#include "vorla_host.h"

namespace {

using namespace QelDataVector;
using outmsg_test::ReadTable;
using outmsg_test::ReadVector;
using outmsg_test::readBack;

// A table descriptor as the reader leaves it in a work item: text operands
// resolved to run-time entries of a dictionary that follows in the same
// block. Null texts resolve to entry 0.
class Descriptor {
 public:
  // One fixed column. With a qualifier it takes only values set for that qualifier, so one id can
  // be listed under several qualifiers; a null qualifier makes it a plain column.
  struct Fixed {
    unsigned int id;
    const char* qualifier;
    QelImmStr::Handle* handle = nullptr;  // interned, as in a global procedure
  };

  // Lays the block out as words: five header words, two words per fixed column (id and qualifier
  // operand), the block column count and ids, then the filter count and operands. The dictionary
  // entries start eight words further on, the handle slots at word 1024 and the texts at word
  // 2048. Columns, filters and entries together therefore have to stay below word 1024.
  Descriptor(unsigned int id, unsigned int scope, std::vector<Fixed> fixed, std::vector<unsigned int> block,
             std::vector<const char*> filters = {}, bool filtersFollow = false)
      : iv_words(4096 + textWords(fixed, filters), 0) {
    unsigned int* w = iv_words.data();
    size_t nF = fixed.size(), nB = block.size();
    // The length ends with the block column ids and leaves the filters out. Two fixed columns and
    // one block column give 24 + 16 + 4 = 44 bytes, which are words 0 to 10, so the filter count
    // is word 11.
    w[0] = static_cast<unsigned int>(24 + 8 * nF + 4 * nB);
    w[1] = id;
    w[2] = scope;
    // Filters are written below in either case; only this bit announces them. That lets a test
    // pass filters that addTable has to ignore.
    w[3] = filtersFollow ? TableDescriptor::uFiltersFollow : 0;
    w[4] = static_cast<unsigned int>(nF);
    size_t at = 5 + 2 * nF;
    w[at] = static_cast<unsigned int>(nB);
    for (size_t i = 0; i < nB; ++i) w[at + 1 + i] = block[i];
    size_t filterAt = at + 1 + nB;
    w[filterAt] = static_cast<unsigned int>(filters.size());
    // Entry 0 (null), then one entry per text, then the texts.
    size_t entries = filterAt + 1 + filters.size() + 8;
    // Entries are two words apart, so the first text's entry lies right behind entry 0.
    size_t nextEntry = entries + 2;
    char* textArea = reinterpret_cast<char*>(w + 2048);
    size_t textAt = 0;
    // Handle slots of a global procedure's dictionary, behind the entries.
    auto* slots = reinterpret_cast<QelImmStr::Handle**>(w + 1024);
    size_t nextSlot = 0;
    // Points one operand at its dictionary entry. Each text that is not null gets an entry and a
    // copy of its characters of its own, even if the same text came before; null texts share entry
    // 0.
    auto resolve = [&](unsigned int* operand, const char* text, QelImmStr::Handle* handle = nullptr) {
      auto* e = reinterpret_cast<QelDataVector::Dictionary::Entry*>(w + (text == nullptr ? entries : nextEntry));
      if (text != nullptr) {
        nextEntry += 2;
        strcpy(textArea + textAt, text);
        e->runtime.setText(textArea + textAt);
        textAt += strlen(text) + 1;
      }
      if (handle != nullptr) {
        QelImmStr::Handle** slot = &slots[nextSlot++];
        *slot = handle;
        // The entry stores the byte distance from itself to the slot, because the field is an
        // unsigned int and not a pointer. Reading it back means adding the distance to the entry's
        // address and loading the handle found there.
        e->runtime.hText = static_cast<unsigned int>(reinterpret_cast<char*>(slot) - reinterpret_cast<char*>(e));
      }
      reinterpret_cast<String*>(operand)->setEntryOffset(e);
    };
    for (size_t i = 0; i < nF; ++i) {
      w[5 + 2 * i] = fixed[i].id;
      resolve(&w[6 + 2 * i], fixed[i].qualifier, fixed[i].handle);
    }
    for (size_t i = 0; i < filters.size(); ++i) resolve(&w[filterAt + 1 + i], filters[i]);
  }

  // The pointer leads into iv_words, so it is good only while this Descriptor lives.
  const TableDescriptor* get() const { return reinterpret_cast<const TableDescriptor*>(iv_words.data()); }

 private:
  // Words the texts need beyond the 2048 of the text area.
  static size_t textWords(const std::vector<Fixed>& fixed, const std::vector<const char*>& filters) {
    size_t bytes = 0;
    for (const Fixed& f : fixed) bytes += f.qualifier != nullptr ? strlen(f.qualifier) + 1 : 0;
    for (const char* f : filters) bytes += f != nullptr ? strlen(f) + 1 : 0;
    // Rounds up, so the buffer has room for the texts whatever their length. The 80000 character
    // filter further down, with "^ok$" and both terminators, takes 80006 bytes, which adds 20002
    // words.
    return bytes / 4 + 1;
  }

  std::vector<unsigned int> iv_words;
};

// A request allocator for the test's lifetime, a structure dictionary that
// tracks usage and a context that collects warnings.
class OutMsgTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the dictionary and the context and destroyed after
  // them.
  QelMemAlloc alloc{&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  // Built with 1, this dictionary counts the uses of its handles. A test that needs untracked
  // handles builds another one with 0.
  QelThrdDictionary<QelPart::Request> structure{1};
  QelPCode::Interpreter::Context context;

  // Writes the message into a buffer of exactly the announced size and returns the bytes. The same
  // cluster index has to go to both calls, since a non-zero one makes an events table 8 bytes
  // longer. The buffer is made of words so that externalize gets word-aligned memory.
  std::vector<unsigned char> write(OutMsg& msg, unsigned int rc = 0, unsigned int reason = 0,
                                   unsigned int cluster = 0) {
    std::vector<unsigned int> words(msg.getExternalizedSize(cluster) / 4);
    msg.externalize(words.data(), rc, reason, cluster);
    std::vector<unsigned char> bytes(words.size() * 4);
    memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
  }
  // Writes the message and parses the bytes. Every vector read this way is also checked for its
  // check word, which makes the XOR over all words 0, and for having the dictionary as its last
  // part. These are EXPECTs, so the caller still gets the parsed vector when one fails.
  ReadVector roundTrip(OutMsg& msg, unsigned int rc = 0, unsigned int reason = 0, unsigned int cluster = 0) {
    std::vector<unsigned char> bytes = write(msg, rc, reason, cluster);
    ReadVector v = readBack(bytes.data(), bytes.size());
    EXPECT_EQ(v.xorOfWords, 0u);
    EXPECT_TRUE(v.dictionaryLast);
    return v;
  }
  // The text a value of a text column stands for.
  static const std::string& textOf(const ReadVector& v, unsigned int index) { return v.texts.at(index); }
};

TEST_F(OutMsgTest, EmptyVectorHoldsOnlyTheDictionary) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // 16 bytes of prefix, 72 of header and 24 for a dictionary without texts. Those 24 are its 21
  // fixed bytes rounded up to a multiple of 4.
  ASSERT_EQ(msg.getExternalizedSize(0), 16u + 72u + 24u);
  QelTime::Stamp before, after;
  // The message already exists when this stamp is taken, so the creation time expected between the
  // two stamps is that of the write, not of the constructor.
  before.setToCurrentGMT();
  ReadVector v = roundTrip(msg, rcWarning, 0x1138);
  after.setToCurrentGMT();
  EXPECT_FALSE(v.otherOrder);
  EXPECT_EQ(v.encoding, 0x2100u);
  // With no request header and no cluster index the vector goes out as a manager request. A
  // request header makes it a response, and a cluster index an event notification.
  EXPECT_EQ(v.major, static_cast<unsigned int>(mvManagerRequest));
  EXPECT_EQ(v.headerLength, 72u);
  EXPECT_EQ(v.eyecatcher, "QELDVECT");
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.correlator, 0u);
  EXPECT_EQ(v.language, "####");
  EXPECT_EQ(v.retCode, 4u);
  EXPECT_EQ(v.reason, 0x1138u);
  EXPECT_EQ(v.signatureLength, 0u);
  EXPECT_EQ(v.expiredDate | v.expiredTime | v.bitFlags, 0u);
  // Created now, as the engine's clock stamps read it.
  QelTime::Stamp created(v.createdDate, v.createdTime);
  EXPECT_TRUE(before <= created && created <= after);
  EXPECT_TRUE(isValidTimeWord(v.createdTime));
  EXPECT_TRUE(v.tables.empty());
  EXPECT_EQ(v.dictionaryLength, 24u);
  // Entry 0, the null text, is part of the dictionary even when nothing was entered, so
  // texts.size() is one more than the number of entries.
  ASSERT_EQ(v.texts.size(), 1u);
  EXPECT_EQ(v.textArea, (std::vector<unsigned char>{0, 0, 0, 0}));
}

// One response, read back in each of the four conventions a requester may use.
class OutMsgConventionTest : public OutMsgTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(OutMsgConventionTest, ResponseReadsBackInTheRequestersConventions) {
  auto [fWords, fChars] = GetParam();
  // The request header as the reader left it: host order, ASCII, 80 bytes.
  alignas(4) unsigned char headerBytes[80];
  memset(headerBytes, 0, sizeof(headerBytes));
  Header* request = reinterpret_cast<Header*>(headerBytes);
  request->uLength = 80;
  memcpy(request->chEyeCatcher, "QELDVECT", 8);
  // The check word, bit flags and expiry date get values that must not reach the response.
  // Version, correlator and language, on the other hand, are expected back unchanged.
  request->uCRC = 0xDEADBEEF;
  request->uResponseVersion = 7;
  request->uResponseCorrelator = 0xC0FFEE;
  memcpy(request->chResponseLanguage, "ENUS", 4);
  request->uBitFlags = 5;
  request->uExpiredDate = 9;
  memset(request->chReserved, 0x55, sizeof(request->chReserved));
  // These 8 bytes lie behind the 72 fixed header bytes and count as header only because uLength
  // says 80. The response has to carry them along and announce 80 bytes too.
  memcpy(headerBytes + 72, "EXTRA-88", 8);

  QelImmStr::Handle* hRes = structure.acquireHandle("Resource/A");
  OutMsg msg(nullptr, nullptr, &structure, request, fWords, fChars);
  Descriptor d(7, 0x80000008, {{0x1011, nullptr}, {0x6030, nullptr}}, {0x6021});
  // The last argument, 1, makes this a query table. It is what lets addTable look at filters; the
  // tests that pass 0 make plain tables.
  OutMsg::Table* t = msg.addTable(d.get(), &context, 1);
  t->addRow();
  // Fixed columns are set before the first addBlock of the row, because after it the id would be
  // searched among the block columns and the value dropped.
  t->setData(0x1011, nullptr, hRes);
  t->setData(0x6030, nullptr, 42u);
  t->addBlock(0x6021, nullptr);
  t->setData(0x6021, nullptr, "agent one");
  // Starts a second block in the same row. The values that follow go there, and the first block
  // keeps "agent one".
  t->addBlock(0x6021, nullptr);
  t->setData(0x6021, nullptr, "agent two");
  t->addRow();
  t->setData(0x1011, nullptr, "Resource/A");  // the same text as characters: an entry of its own
  OutMsg::Table* rc = msg.locateOrAddRetCodeTable();
  rc->addRow();
  rc->setData(0xB010, nullptr, 12u);
  rc->setData(0xB020, nullptr, 0x8000u);
  rc->setData(0xB071, nullptr, "BIN-WORKITEM: CRC MISMATCH");

  ReadVector v = roundTrip(msg, 12, 0x8000);
  // Non-zero fWords means the words were written in the other byte order, and non-zero fChars that
  // the characters were converted. The reader detects both from the bytes alone.
  EXPECT_EQ(v.otherOrder, fWords != 0);
  EXPECT_EQ(v.encoding, fChars ? 0x1100u : 0x2100u);
  EXPECT_EQ(v.major, static_cast<unsigned int>(mvManagerResponse));
  EXPECT_EQ(v.headerLength, 80u);
  EXPECT_EQ(v.eyecatcher, "QELDVECT");
  EXPECT_EQ(v.version, 7u);
  EXPECT_EQ(v.correlator, 0xC0FFEEu);
  EXPECT_EQ(v.language, "ENUS");
  EXPECT_EQ(v.bitFlags | v.expiredDate | v.signatureLength, 0u);
  EXPECT_EQ(v.retCode, 12u);
  EXPECT_EQ(v.reason, 0x8000u);
  EXPECT_EQ(std::string(v.headerExtra.begin(), v.headerExtra.end()), "EXTRA-88");

  // Built-in return-code table first (its id is negative as a signed number).
  ASSERT_EQ(v.tables.size(), 2u);
  const ReadTable& r = v.tables[0];
  EXPECT_EQ(r.kind, 0x30001u);
  EXPECT_EQ(r.id, 0x80000401u);
  EXPECT_EQ(r.scope, 0x80000401u);
  // Three of the eight columns were set; the others are written as 0, as rows[0][2] shows.
  ASSERT_EQ(r.fixed.size(), 8u);
  EXPECT_EQ(r.fixed[0].first, 0xB010u);
  EXPECT_EQ(r.fixed[7].first, 0xB071u);
  EXPECT_TRUE(r.block.empty());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], 12u);
  EXPECT_EQ(r.rows[0][1], 0x8000u);
  EXPECT_EQ(r.rows[0][2], 0u);
  EXPECT_EQ(textOf(v, r.rows[0][7]), "BIN-WORKITEM: CRC MISMATCH");

  const ReadTable& q = v.tables[1];
  EXPECT_EQ(q.id, 7u);
  EXPECT_EQ(q.scope, 0x80000008u);
  ASSERT_EQ(q.rows.size(), 2u);
  EXPECT_EQ(textOf(v, q.rows[0][0]), "Resource/A");
  EXPECT_EQ(q.rows[0][1], 42u);
  ASSERT_EQ(q.blocks[0].size(), 2u);
  EXPECT_EQ(textOf(v, q.blocks[0][0][0]), "agent one");
  EXPECT_EQ(textOf(v, q.blocks[0][1][0]), "agent two");
  EXPECT_EQ(textOf(v, q.rows[1][0]), "Resource/A");
  EXPECT_NE(q.rows[1][0], q.rows[0][0]) << "a handle and characters are two entries";
  EXPECT_TRUE(q.blocks[1].empty());
  EXPECT_EQ(q.rows[1][1], 0u);
  // The null entry, "Resource/A" by handle, "agent one", "agent two", "Resource/A" by characters
  // and the return-code message make 6.
  EXPECT_EQ(v.texts.size(), 6u);

  // The engine's own reader accepts the response as well.
  std::vector<unsigned char> bytes = write(msg, 12, 0x8000);
  std::vector<unsigned int> copy(bytes.size() / 4);
  memcpy(copy.data(), bytes.data(), bytes.size());
  // The words lie in a word vector for alignment. After opening, the correlator reads correctly in
  // host order even where fWords is 1.
  VectorInfo info = openVector(copy.data(), bytes.size());
  EXPECT_EQ(info.prefix.fTranslateWords, fWords);
  EXPECT_EQ(info.pHeader->uResponseCorrelator, 0xC0FFEEu);
  // The message still holds a use of its own, so the text outlives this call and goes when the
  // message does.
  QelImmStr::releaseHandle(hRes);
}

INSTANTIATE_TEST_SUITE_P(Conventions, OutMsgConventionTest,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}));

TEST_F(OutMsgTest, BigEndianEbcdicBytesOnTheWire) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 1, 1);
  std::vector<unsigned char> bytes = write(msg);
  // The vector starts with the byte order mark, high byte first, then the encoding word 0x1100,
  // the value the reader expects for converted characters. The eye catcher begins at byte 20,
  // after the 16 byte prefix and the 4 byte header length.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
            (std::vector<unsigned char>{0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x11, 0x00}));
  // "QELDVECT" in EBCDIC.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 20, bytes.begin() + 28),
            (std::vector<unsigned char>{0xD8, 0xC5, 0xD3, 0xC4, 0xE5, 0xC5, 0xC3, 0xE3}));
}

TEST_F(OutMsgTest, EventNotificationCarriesTheClusterId) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  OutMsg::Table* events = msg.addTable(QelAgentProxy::descriptor(QelAgentProxy::cv_eventsTableDescriptorData), nullptr, 0);
  // Two other texts go in first, so the cluster's index is 3 and cannot be mixed up with a flag or
  // with the first entry.
  msg.getDictionaryEntryIndex("first", nullptr);
  msg.getDictionaryEntryIndex("second", nullptr);
  unsigned int cluster = msg.getDictionaryEntryIndex("CLUSTER-1", nullptr);
  ASSERT_EQ(cluster, 3u);
  events->addRow();
  events->setData(0x16010, nullptr, 17u);
  events->setData(0x16020, nullptr, 4u);
  events->addBlock(0x16051, nullptr);
  events->setData(0x16051, nullptr, "qualifier");
  // Lands in the same block as the qualifier, because no addBlock came in between. Columns 0x16051
  // and 0x16060 are positions 1 and 2 of the block columns, which is where the checks look.
  events->setData(0x16060, nullptr, 99u);
  // The 8 bytes are the two extra words of an events table: the cluster index and a reserved word.
  ASSERT_EQ(msg.getExternalizedSize(cluster), msg.getExternalizedSize(0) + 8);

  ReadVector v = roundTrip(msg, 0, 0, cluster);
  EXPECT_EQ(v.major, static_cast<unsigned int>(mvEventNotification));
  ASSERT_EQ(v.tables.size(), 1u);
  const ReadTable& e = v.tables[0];
  EXPECT_EQ(e.kind, 0x50001u);
  EXPECT_EQ(e.clusterIndex, 3u);
  EXPECT_EQ(e.reserved, 0u);
  EXPECT_EQ(textOf(v, e.clusterIndex), "CLUSTER-1");
  EXPECT_EQ(e.id, 0x80000105u);
  EXPECT_EQ(e.block, (std::vector<unsigned int>{0x16040, 0x16051, 0x16060, 0x16071}));
  EXPECT_EQ(e.rows[0], (std::vector<unsigned int>{17, 4}));
  EXPECT_EQ(textOf(v, e.blocks[0][0][1]), "qualifier");
  EXPECT_EQ(e.blocks[0][0][2], 99u);

  // Without a cluster index the same table is a plain one.
  ReadVector plain = roundTrip(msg);
  EXPECT_EQ(plain.major, static_cast<unsigned int>(mvManagerRequest));
  EXPECT_EQ(plain.tables[0].kind, 0x30001u);
}

// Keeps what externalizeTo hands over, piece by piece; fails from the
// failAt-th write on when failAt is not 0.
struct MemorySink : OutMsg::Sink {
  std::vector<unsigned char> bytes;
  size_t writes = 0, largest = 0, failAt = 0;
  bool write(const void* p, size_t n) override {
    // Counts this write only when failAt is set; the next line counts it otherwise, so no write is
    // counted twice. With failAt 2 the first write is kept, and the second and later ones are
    // refused.
    if (failAt != 0 && ++writes >= failAt) return false;
    if (failAt == 0) ++writes;
    largest = std::max(largest, n);
    bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    return true;
  }
  // Overwrites bytes already handed over and never makes the vector longer: a range that reaches
  // past the end is refused.
  bool patch(size_t at, const void* p, size_t n) override {
    if (at + n > bytes.size()) return false;
    memcpy(bytes.data() + at, p, n);
    return true;
  }
};

// Streamed, the vector is the one externalize writes (but for the moment it
// was made, and so its check word), in every convention and as an event
// notification, without ever holding the rows or the texts whole.
TEST_F(OutMsgTest, StreamedVectorIsTheWrittenOne) {
  struct Case {
    int fWords, fChars;
    bool fEvents;
  };
  // Covers words and characters both unconverted with and without events, words alone converted,
  // and both converted with events.
  for (const Case c : {Case{0, 0, false}, Case{0, 0, true}, Case{1, 0, false}, Case{1, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.fWords << c.fChars << c.fEvents);
    OutMsg msg(nullptr, nullptr, &structure, nullptr, c.fWords, c.fChars);
    Descriptor d(1, 0x80000001, {{0x1011, nullptr}}, {0x2011, 0x2020, 0x2040});
    OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
    // Rows get 0, 1 or 2 blocks in turn, 999 in all. The text length repeats after 7 rows and the
    // letter after 26, so the 1000 rows enter only 182 different texts.
    for (unsigned int r = 0; r < 1000; ++r) {
      t->addRow();
      // Texts of every length modulo 4, so the text area's words straddle them.
      t->setData(0x1011, nullptr, std::string(1 + r % 7, static_cast<char>('a' + r % 26)).c_str());
      for (unsigned int b = 0; b < r % 3; ++b) {
        // Column 0 with a null value starts a block and sets nothing in it. The columns not set
        // afterwards are written as 0.
        t->addBlock(0, nullptr);
        t->setData(0x2020, nullptr, r * 10 + b);
      }
    }
    unsigned int cluster = 0;
    if (c.fEvents) {
      OutMsg::Table* events =
          msg.addTable(QelAgentProxy::descriptor(QelAgentProxy::cv_eventsTableDescriptorData), nullptr, 0);
      // The cluster index has to come from this same message, since each message numbers its texts
      // by itself.
      cluster = msg.getDictionaryEntryIndex("CLUSTER-1", nullptr);
      events->addRow();
      events->setData(0x16010, nullptr, 17u);
    }
    // One message is written twice, first whole and then streamed, so writing must not use up its
    // rows or texts.
    const std::vector<unsigned char> written = write(msg, rcWarning, 0x1138, cluster);
    MemorySink sink;
    ASSERT_TRUE(msg.externalizeTo(sink, rcWarning, 0x1138, cluster));
    ASSERT_EQ(sink.bytes.size(), written.size());
    ReadVector v = readBack(sink.bytes.data(), sink.bytes.size());
    EXPECT_EQ(v.xorOfWords, 0u);
    EXPECT_EQ(v.retCode, 4u);
    EXPECT_EQ(v.tables.size(), c.fEvents ? 2u : 1u);
    std::vector<unsigned char> masked = sink.bytes, expected = written;
    // These are the header fields that may differ between two writes of one message. Their place
    // in the vector is the size of the prefix plus their offset in the header.
    for (size_t field : {offsetof(Header, uCRC), offsetof(Header, uCreatedDate), offsetof(Header, uCreatedTime)}) {
      memset(masked.data() + sizeof(Prefix) + field, 0, 4);
      memset(expected.data() + sizeof(Prefix) + field, 0, 4);
    }
    EXPECT_EQ(masked, expected);
    // The size of the pieces is checked just for the two cases that convert nothing. No single
    // write may hold half of the vector or more.
    if (c.fWords == 0 && c.fChars == 0) {
      EXPECT_GT(sink.writes, 3u);
      EXPECT_LT(sink.largest, written.size() / 2) << "no piece holds the vector";
    }
  }
  // A sink that fails ends the stream with false.
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  msg.getDictionaryEntryIndex("text", nullptr);
  // Fails at the first and at the second write. That both end in false shows that even this tiny
  // message is handed over in more than one piece, and that each result is looked at.
  for (size_t failAt : {1u, 2u}) {
    MemorySink failing;
    failing.failAt = failAt;
    EXPECT_FALSE(msg.externalizeTo(failing, 0, 0, 0)) << failAt;
  }
}

TEST_F(OutMsgTest, TableOfTheSameIdIsReplaced) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor first(7, 0x80000001, {{0x1011, nullptr}}, {});
  Descriptor second(7, 0x80000002, {{0x1011, nullptr}}, {});
  // The row belongs to the first table. The next addTable with id 7 drops that table together with
  // its row, so a pointer to it must not be used any longer.
  msg.addTable(first.get(), nullptr, 0)->addRow();
  OutMsg::Table* t = msg.addTable(second.get(), nullptr, 0);
  EXPECT_EQ(msg.numberOfTables(), 1u);
  EXPECT_EQ(msg.locateTable(7), t);
  EXPECT_EQ(t->getScopeId(), 0x80000002u);
  ReadVector v = roundTrip(msg);
  ASSERT_EQ(v.tables.size(), 1u);
  EXPECT_EQ(v.tables[0].scope, 0x80000002u);
  EXPECT_EQ(v.tables[0].numOfRows, 0u);

  // Deleting a table takes it out of its message: it can no longer be located, and the message is
  // back to the size of an empty one.
  delete t;
  EXPECT_EQ(msg.locateTable(7), nullptr);
  EXPECT_EQ(msg.getExternalizedSize(0), 16u + 72u + 24u);
}

TEST_F(OutMsgTest, TablesAreWrittenInSignedIdOrder) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor small(7, 0x80000001, {}, {});
  Descriptor large(0x7FFFFFFF, 0x80000001, {}, {});
  // The tables are added in an order other than the expected one, so the order in the vector has
  // to come from the ids.
  msg.addTable(large.get(), nullptr, 0);
  msg.addTable(small.get(), nullptr, 0);
  msg.locateOrAddRetCodeTable();
  msg.locateOrAddDumpTable();
  EXPECT_EQ(msg.locateOrAddDumpTable(), msg.locateTable(0x8000020C));
  ReadVector v = roundTrip(msg);
  std::vector<unsigned int> ids;
  for (const ReadTable& t : v.tables) ids.push_back(t.id);
  // As signed numbers these are -2147483124, -2147482623, 7 and 2147483647, rising. An unsigned
  // comparison would put the two built-in tables last.
  EXPECT_EQ(ids, (std::vector<unsigned int>{0x8000020C, 0x80000401, 7, 0x7FFFFFFF}));
  EXPECT_EQ(v.tables[0].block, (std::vector<unsigned int>{0x12041}));
}

TEST_F(OutMsgTest, ValuesGoWhereTheTableHasColumns) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor d(1, 0x80000001, {{0x1011, nullptr}, {0x3020, nullptr}}, {0x2011, 0x2020});
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
  // With no current row there is nowhere to put a value, so both calls pass without effect and the
  // table starts with the addRow below.
  t->setData(0x3020, nullptr, 5u);        // no row yet: skipped
  t->addBlock(0x2011, nullptr);           // no row yet: nothing
  t->addRow();
  t->setData(0x1011, nullptr, "same");
  t->setData(0x3020, nullptr, 0u);        // 0 stays 0
  t->setData(0x9990, nullptr, 5u);        // no such column
  // A null text leaves the cell as it is: the row is expected to keep "same".
  t->setData(0x1011, nullptr, static_cast<const char*>(nullptr));
  QelImmStr::Handle* hVar = structure.acquireHandle("var");
  // addBlock with a value starts the block and sets that column in it, so "var" needs no setData
  // of its own.
  t->addBlock(0x2011, hVar);
  t->setData(0x2020, nullptr, 8u);
  t->setData(0x3020, nullptr, 9u);        // fixed column after a block: looked up as a block column
  // A new row ends the block, and ids are looked up among the fixed columns again.
  t->addRow();
  t->setData(0x1011, nullptr, "same");
  t->setData(0x3020, nullptr, -1);
  // The cell keeps the -1 from the line before, read back as 0xFFFFFFFF.
  t->setData(0x3020, nullptr, hVar);      // a handle in a number column has no number
  ReadVector v = roundTrip(msg);
  const ReadTable& r = v.tables.at(0);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][0], r.rows[1][0]) << "one text, one index";
  EXPECT_EQ(textOf(v, r.rows[0][0]), "same");
  EXPECT_EQ(r.rows[0][1], 0u);
  ASSERT_EQ(r.blocks[0].size(), 1u);
  EXPECT_EQ(textOf(v, r.blocks[0][0][0]), "var");
  EXPECT_EQ(r.blocks[0][0][1], 8u);
  EXPECT_EQ(r.rows[1][1], 0xFFFFFFFFu);
  EXPECT_TRUE(r.blocks[1].empty());
  QelImmStr::releaseHandle(hVar);
}

TEST_F(OutMsgTest, NumberInATextColumnMustNameAnEntry) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // Both columns hold texts. In these tests the ids that take a text end in the hex digit 1, such
  // as 0x1011 and 0x6011, and those that take a number end in 0, such as 0x3020.
  Descriptor d(1, 0x80000001, {{0x1011, nullptr}, {0x6011, nullptr}}, {});
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
  unsigned int index = msg.getDictionaryEntryIndex("known", nullptr);
  t->addRow();
  t->setData(0x1011, nullptr, index);
  // "known" has index 1 and is the last entry, so 2 names nothing and the cell stays 0. Such an
  // index in the vector would lead a reader past the dictionary.
  t->setData(0x6011, nullptr, index + 1);
  ReadVector v = roundTrip(msg);
  EXPECT_EQ(textOf(v, v.tables[0].rows[0][0]), "known");
  EXPECT_EQ(v.tables[0].rows[0][1], 0u);
}

TEST_F(OutMsgTest, ColumnListedTwiceStaysAColumnOfItsOwn) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // 0x1011 is listed first and third, and 0x2020 twice among the block columns. Each listing keeps
  // its cell in the row, so a row has three fixed words and a block two.
  Descriptor d(1, 0x80000001, {{0x1011, nullptr}, {0x3020, nullptr}, {0x1011, nullptr}}, {0x2020, 0x2020});
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
  EXPECT_EQ(t->numberOfFixedColumns(), 3u);
  EXPECT_EQ(t->numberOfBlockColumns(), 2u);
  t->addRow();
  t->setData(0x1011, nullptr, "first");
  t->setData(0x3020, nullptr, 2u);
  t->addBlock(0, nullptr);
  t->setData(0x2020, nullptr, 3u);
  ReadVector v = roundTrip(msg);
  const ReadTable& r = v.tables.at(0);
  EXPECT_EQ(r.fixed, (std::vector<std::pair<unsigned int, unsigned int>>{{0x1011, 0}, {0x3020, 0}, {0x1011, 0}}));
  EXPECT_EQ(r.block, (std::vector<unsigned int>{0x2020, 0x2020}));
  EXPECT_EQ(textOf(v, r.rows[0][0]), "first");
  EXPECT_EQ(r.rows[0][1], 2u);
  // Only the first listing takes the value; the repeated one is written as 0, here and in the
  // block below.
  EXPECT_EQ(r.rows[0][2], 0u);
  EXPECT_EQ(r.blocks[0][0], (std::vector<unsigned int>{3, 0}));
}

// Block after block, each value finds its column whichever column took the
// value before: the same one, the next, the first after the last, or one
// found by a search; a column listed twice takes only its first listing's
// values.
TEST_F(OutMsgTest, BlockValuesFindTheirColumnsInAnyOrder) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor d(1, 0x80000001, {{0x3020, nullptr}}, {0x2020, 0x2011, 0x2020, 0x3030});
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
  t->addRow();
  const unsigned int kBlocks = 3;
  for (unsigned int b = 0; b < kBlocks; ++b) {
    t->addBlock(0, nullptr);
    // Gives each block its own numbers, so a value stored in the wrong block shows up. Block 0
    // uses 11 to 14, block 1 uses 21 to 24.
    const unsigned int v = 10 * (b + 1);
    t->setData(0x2020, nullptr, v + 1);
    t->setData(0x2020, nullptr, v + 2);  // the same column again
    t->setData(0x3030, nullptr, v + 3);
    t->setData(0x2011, nullptr, "x");    // the first column, after the last
    // A failed search must not disturb the one after it: the next value still has to reach the
    // first 0x2020.
    t->setData(0x4040, nullptr, 99u);    // no such column
    t->setData(0x2020, nullptr, v + 4);
    t->setData(0x2011, nullptr, "y");
  }
  ReadVector v = roundTrip(msg);
  const ReadTable& r = v.tables.at(0);
  ASSERT_EQ(r.blocks.at(0).size(), kBlocks);
  for (unsigned int b = 0; b < kBlocks; ++b) {
    const std::vector<unsigned int>& words = r.blocks[0][b];
    SCOPED_TRACE(b);
    ASSERT_EQ(words.size(), 4u);
    // In block 0 the first 0x2020 gets 11, then 12, then 14, and the last value stays. The whole
    // block is 14, the index of "y", 0 and 13.
    EXPECT_EQ(words[0], 10 * (b + 1) + 4);
    EXPECT_EQ(textOf(v, words[1]), "y");
    EXPECT_EQ(words[2], 0u) << "the second listing of a column takes nothing";
    EXPECT_EQ(words[3], 10 * (b + 1) + 3);
  }
}

// A batch of blocks is written as the same blocks added one by one, each
// with its value set: in a text or number column, one the table lacks, one
// listed twice, a table without block columns or without a row; values of
// 0 and beyond the dictionary skipped; the last block current after, and
// the batch spanning chunks.
TEST_F(OutMsgTest, BlocksAddedInABatchAreTheBlocksAddedOneByOne) {
  struct Case {
    const char* what;
    std::vector<unsigned int> block;
    unsigned int column;
    bool fRow;
    size_t n;
  };
  const Case cases[] = {
      {"text column", {0x2020, 0x2011}, 0x2011, true, 7},
      {"number column", {0x2020, 0x2011}, 0x2020, true, 7},
      {"listed twice", {0x2011, 0x2020, 0x2011}, 0x2011, true, 7},
      {"no such column", {0x2020}, 0x2011, true, 7},
      {"no block columns", {}, 0x2011, true, 7},
      {"no row", {0x2011}, 0x2011, false, 7},
      {"across chunks", {0x2011, 0x2020, 0x2040}, 0x2011, true, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor d(1, 0x80000001, {{0x3020, nullptr}}, c.block);
    // Fills a message the same way for both modes; only the blocks in the middle differ. Both
    // messages enter "a" and "b" in the same order, so the indexes are 1 and 2 in each.
    auto fill = [&](OutMsg& msg, bool fBatch) {
      OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
      const unsigned int entries[] = {msg.getDictionaryEntryIndex("a", nullptr),
                                      msg.getDictionaryEntryIndex("b", nullptr)};
      if (c.fRow) t->addRow();
      t->setData(0x3020, nullptr, 5u);
      // Puts a block ahead of the tested ones, so the batch has to continue an existing row and
      // not just start one.
      t->addBlock(0x2011, nullptr);
      std::vector<unsigned int> values(c.n);
      // Seven values come out as 1, 2, 3, 0, 1, 2, 3. The 3 lies beyond the two entries, so a text
      // column drops it while a number column keeps it. The block is added in either case.
      for (size_t k = 0; k < c.n; ++k) values[k] = k % 4 == 3 ? 0 : k % 4 == 2 ? 3 : entries[k % 2];
      if (fBatch) {
        t->addBlocks(c.column, values.data(), values.size());
      } else {
        for (unsigned int v : values) {
          t->addBlock(0, nullptr);
          t->setData(c.column, nullptr, v);
        }
      }
      // Shows that the batch leaves its last block as the current one. If the current block were
      // still the one from before, this 9 would end up in a different place in the two messages.
      t->setData(0x2020, nullptr, 9u);  // into the last block
    };
    OutMsg one(nullptr, nullptr, &structure, nullptr, 0, 0);
    OutMsg batch(nullptr, nullptr, &structure, nullptr, 0, 0);
    fill(one, false);
    fill(batch, true);
    EXPECT_EQ(write(batch), write(one));
  }
}

TEST_F(OutMsgTest, QualifiedColumnsTakeValuesByQualifier) {
  QelImmStr::Handle* hKnown = structure.acquireHandle("known");
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // The same id appears under two qualifiers, and only "known" is interned in the structure
  // dictionary. A table with any qualified column loses its block columns, which is reported as a
  // warning with return code 4.
  Descriptor d(1, 0x80000001, {{0x1011, nullptr}, {0x2020, "known"}, {0x2020, "unknown"}}, {0x2011});
  OutMsg::Table* t = msg.addTable(d.get(), &context, 1);
  EXPECT_TRUE(t->isQualified());
  EXPECT_EQ(t->numberOfBlockColumns(), 0u);
  EXPECT_EQ(context.getRetCode(), 4u);
  EXPECT_EQ(context.getRetCodeReason(),
            QelPCode::Interpreter::Context::cv_retCodeReason[rsnQualifiedTableWithBlockColumns].uReason);

  // The qualifiers: the structure's handle, and the response's own handle
  // for the text the structure never interned.
  std::vector<QelImmStr::Handle*> qualifiers;
  OutMsg::Table::QualifierCursor& qc = t->qualifyCursor();
  // Collects the distinct qualifiers. The lookup below accepts either order, so the test does not
  // depend on how the cursor walks.
  for (bool f = qc.setToFirst(); f; f = qc.setToNext()) qualifiers.push_back(qc.element());
  ASSERT_EQ(qualifiers.size(), 2u);
  QelImmStr::Handle* hUnknown = qualifiers[0] == hKnown ? qualifiers[1] : qualifiers[0];
  EXPECT_NE(hUnknown, hKnown);
  EXPECT_EQ(std::string(QelImmStr::getText(hUnknown)), "unknown");

  t->addRow();
  t->setData(0x1011, nullptr, "res");
  // The column is found by id and qualifier handle together, so 11 and 22 go to two columns with
  // the same id. A value without a qualifier matches neither of them.
  t->setData(0x2020, hKnown, 11u);
  t->setData(0x2020, hUnknown, 22u);
  t->setData(0x2020, nullptr, 33u);  // no unqualified 0x2020
  t->addBlock(0x2011, hKnown);       // no block columns: nothing
  ReadVector v = roundTrip(msg);
  const ReadTable& r = v.tables.at(0);
  EXPECT_TRUE(r.block.empty());
  ASSERT_EQ(r.fixed.size(), 3u);
  EXPECT_EQ(r.fixed[0].second, 0u);
  EXPECT_EQ(textOf(v, r.fixed[1].second), "known");
  EXPECT_EQ(textOf(v, r.fixed[2].second), "unknown");
  EXPECT_EQ(r.rows[0][1], 11u);
  EXPECT_EQ(r.rows[0][2], 22u);
  QelImmStr::releaseHandle(hKnown);
}

TEST_F(OutMsgTest, GlobalProcedureQualifiersAreEnteredByHandle) {
  // The operand's own handle counts, not a lookup of its text. Its
  // dictionary outlives the responses, as the structure's does.
  QelThrdDictionary<QelPart::Request> global(1);
  // Two dictionaries give two handles for one text. They are different pointers, and the test
  // turns on which of them the table knows.
  QelImmStr::Handle* hGlobal = global.acquireHandle("var");
  QelImmStr::Handle* hVar = structure.acquireHandle("var");
  // Declared after the global dictionary, so the message ends first and can still give up its uses
  // there.
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor d(1, 0x80000001, {{0x2020, "var", hGlobal}}, {});
  OutMsg::Table* t;
  {
    // A global procedure runs when the structure's current context runs one.
    QelStructure::createInstance();
    QelPCode::Interpreter::Context running;
    // addTable looks at this state while it reads the descriptor, so it has to be set before the
    // call and can go right after it.
    QelStructure::current->setCurrentContext(&running);
    t = msg.addTable(d.get(), nullptr, 0);
    // Destroyed while the running context is still alive, since the instance was given its
    // address.
    QelStructure::destroyInstance();
  }
  // By handle: the same entry as the handle's own use.
  EXPECT_EQ(msg.getDictionaryEntryIndex(hGlobal), 1u);
  // addTable entered the handle and the lookup found it again, so there is one entry. The null
  // entry is not counted here.
  EXPECT_EQ(msg.getDictionary().numberOfEntries(), 1u);
  t->addRow();
  t->setData(0x2020, hVar, 3u);  // another handle of the same text: no column
  t->setData(0x2020, hGlobal, 4u);
  ReadVector v = roundTrip(msg);
  EXPECT_EQ(v.tables[0].fixed[0].second, 1u);
  EXPECT_EQ(v.tables[0].rows[0][0], 4u);

  // Outside a global procedure the same descriptor is read by text.
  OutMsg local(nullptr, nullptr, &structure, nullptr, 0, 0);
  OutMsg::Table* lt = local.addTable(d.get(), nullptr, 0);
  lt->addRow();
  // Read by text, the qualifier "var" resolves to the structure's handle, so hVar now finds the
  // column that ignored it above.
  lt->setData(0x2020, hVar, 5u);
  EXPECT_EQ(roundTrip(local).tables[0].rows[0][0], 5u);
  QelImmStr::releaseHandle(hVar);
  QelImmStr::releaseHandle(hGlobal);
}

TEST_F(OutMsgTest, DictionaryEntriesHoldAUseOfTrackedHandles) {
  QelImmStr::Handle* h = structure.acquireHandle("held");
  ASSERT_EQ(h->getUsage(), 1u);
  {
    OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
    EXPECT_EQ(msg.getDictionaryEntryIndex(h), 1u);
    EXPECT_EQ(msg.getDictionaryEntryIndex(h), 1u);
    // One use is the test's and one the message's. The second lookup of the same handle adds no
    // further use.
    EXPECT_EQ(h->getUsage(), 2u);
    QelImmStr::Handle* own = nullptr;
    // Entering characters makes an entry of its own even though a handle for the same text is
    // already in. The message's handle for it comes back through the second argument, and looking
    // it up by that handle gives the same index 2.
    EXPECT_EQ(msg.getDictionaryEntryIndex("held", &own), 2u);
    EXPECT_NE(own, h);
    EXPECT_EQ(msg.getDictionaryEntryIndex("held", &own), 2u);
    EXPECT_EQ(msg.getDictionaryEntryIndex(own), 2u);
    // A null text gives index 0 and clears the returned handle, so no old value stays behind in
    // it.
    EXPECT_EQ(msg.getDictionaryEntryIndex(static_cast<const char*>(nullptr), &own), 0u);
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(msg.getDictionaryEntryIndex(static_cast<QelImmStr::Handle*>(nullptr)), 0u);
    // 21 + two texts of 4 characters with 9 bytes each, rounded up.
    EXPECT_EQ(msg.getDictionary().getExternalizedSize(), (21u + 13u + 13u + 3u) & ~3u);
  }
  // The message has gone and given back its use, which leaves the test's own.
  EXPECT_EQ(h->getUsage(), 1u);
  QelImmStr::releaseHandle(h);
}

TEST_F(OutMsgTest, DictionaryReleasesTheLastUsesOfManyEntries) {
  // Enough entries for inner nodes; each text's last use is the message's.
  const unsigned before = structure.numberOfEntries();
  {
    OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
    for (unsigned i = 0; i < 5000; ++i) {
      QelImmStr::Handle* h = structure.acquireHandle(("line " + std::to_string(i)).c_str());
      ASSERT_EQ(msg.getDictionaryEntryIndex(h), i + 1);
      // Gives up the test's use at once, so from here on the entry in the message alone keeps the
      // text in the structure dictionary.
      QelImmStr::releaseHandle(h);
    }
    // Still inside the message's scope: all 5000 texts have to be there, and they go only when the
    // message is destroyed.
    EXPECT_EQ(structure.numberOfEntries(), before + 5000);
    EXPECT_NE(structure.locateHandle("line 4999"), nullptr);
  }
  EXPECT_EQ(structure.numberOfEntries(), before);
  EXPECT_EQ(structure.locateHandle("line 0"), nullptr);
}

TEST_F(OutMsgTest, TextsAreWrittenInTheOrderTheirHandlesWereMade) {
  // Handles made in one order, entered in another (most rising, some late
  // and some early): indexes follow first use, the text area the handles.
  const unsigned n = 3000;
  std::vector<QelImmStr::Handle*> handles;
  char text[16];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(text, sizeof text, "t%04u", i);
    handles.push_back(structure.acquireHandle(text));
  }
  std::vector<unsigned> order;
  // Enters the numbers that do not leave 3 when divided by 7 in rising order, 2571 of them. The
  // loop below inserts the other 429.
  for (unsigned i = 0; i < n; ++i)
    if (i % 7 != 3) order.push_back(i);
  // The test compares before it decrements, so the unsigned counter runs from 2999 down to 0
  // without wrapping. Multiples of 5 go to the front and the rest into the middle, so some handles
  // come far too early and others far too late.
  for (unsigned i = n; i-- > 0;)
    if (i % 7 == 3) order.insert(order.begin() + (i % 5 == 0 ? 0 : order.size() / 2), i);
  ASSERT_EQ(order.size(), n);
  for (const bool fStreamed : {false, true}) {
    OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
    for (unsigned k = 0; k < n; ++k) {
      ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order[k]]), k + 1);
      // Looks up an entry made earlier, from the middle of those so far. It has to be found again
      // under its old index and must not be entered a second time.
      ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order[k / 2]]), k / 2 + 1);
    }
    std::vector<unsigned char> bytes;
    if (fStreamed) {
      struct Collect : OutMsg::Sink {
        std::vector<unsigned char>* out;
        bool write(const void* p, size_t u) override {
          out->insert(out->end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + u);
          return true;
        }
        bool patch(size_t off, const void* p, size_t u) override {
          memcpy(out->data() + off, p, u);
          return true;
        }
      } sink;
      sink.out = &bytes;
      ASSERT_TRUE(msg.externalizeTo(sink, 0, 0, 0));
      EXPECT_EQ(bytes, write(msg));
    } else {
      bytes = write(msg);
    }
    ReadVector v = readBack(bytes.data(), bytes.size());
    ASSERT_EQ(v.texts.size(), n + 1);
    for (unsigned k = 0; k < n; ++k) {
      snprintf(text, sizeof text, "t%04u", order[k]);
      // Index k + 1 belongs to the handle entered k-th, whatever its place in the text area. The
      // offset of 1 is the null entry.
      ASSERT_EQ(v.texts[k + 1], text);
    }
    const std::string all(bytes.begin(), bytes.end());
    size_t last = 0;
    // Walks the handles in the order they were made and demands a rising position for each text.
    // The zero-padded numbers have a fixed width, so no text is the beginning of another and find
    // meets the right one.
    for (unsigned i = 0; i < n; ++i) {
      snprintf(text, sizeof text, "t%04u", i);
      const size_t at = all.find(text);
      ASSERT_NE(at, std::string::npos);
      ASSERT_GT(at, last) << text;
      last = at;
    }
  }
  for (QelImmStr::Handle* h : handles) QelImmStr::releaseHandle(h);
}

TEST_F(OutMsgTest, AppendedEntriesAreWrittenAsEnteredOnes) {
  // Untracked handles made between tracked ones, so their issue numbers
  // interleave. Each call order is entered once with appendEntry for the
  // untracked (one late handle out of issue order, one tracked handle too)
  // and once with getEntryIndex only: same indexes, same bytes.
  QelThrdDictionary<QelPart::Request> untracked{0};
  const unsigned n = 1200;
  std::vector<QelImmStr::Handle*> tracked, own;
  // Both kinds are made in the same loop, so each untracked handle's issue number falls between
  // those of two tracked ones.
  for (unsigned i = 0; i < n; ++i) {
    tracked.push_back(structure.acquireHandle(("t" + std::to_string(i)).c_str()));
    // Adds 0 to 8 letters, so the texts differ in length. "u0" gets none and "u5" five, which
    // gives the "u5xxxxx" expected at the end.
    own.push_back(untracked.acquireHandle(("u" + std::to_string(i) + std::string(i % 9, 'x')).c_str()));
  }
  struct Collect : OutMsg::Sink {
    std::vector<unsigned char> out;
    bool write(const void* p, size_t u) override {
      out.insert(out.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + u);
      return true;
    }
    bool patch(size_t off, const void* p, size_t u) override {
      memcpy(out.data() + off, p, u);
      return true;
    }
  };
  // Tracked handles from the back, each untracked one in issue order but
  // u5, which comes last, and t7, which is appended. The untracked ones go
  // in by appendEntry, or as bare texts of their issue numbers by
  // appendText (u5 then goes where its number sorts), or by getEntryIndex.
  enum Mode { kEntered, kAppended, kBareTexts };
  auto enter = [&](OutMsg& msg, Mode mode) {
    auto own1 = [&](QelImmStr::Handle* h) {
      if (mode == kAppended) return msg.appendDictionaryEntry(h);
      // The null handle takes the other path, because the text, its length and *h can be read only
      // from a real handle.
      if (mode == kBareTexts && h != nullptr)
        return msg.appendDictionaryText(static_cast<const char*>(QelImmStr::getText(h)), QelImmStr::getTextLength(h), *h);
      return msg.getDictionaryEntryIndex(h);
    };
    std::vector<unsigned> indexes;
    for (unsigned i = 0; i < n; ++i) {
      // Tracked handles go in from the last made to the first while the untracked ones rise, so
      // the two kinds have to be merged by issue number for the text area.
      indexes.push_back(msg.getDictionaryEntryIndex(tracked[n - 1 - i]));
      if (i != 5) indexes.push_back(own1(own[i]));
      // Asks again for a tracked handle that went in at step i / 2, so it has to answer the old
      // index.
      if (i % 3 == 0) indexes.push_back(msg.getDictionaryEntryIndex(tracked[n - 1 - i / 2]));
    }
    // Handle 5 was held back in the loop and now comes after handles with higher issue numbers, so
    // appending cannot rely on a rising order.
    indexes.push_back(own1(own[5]));
    indexes.push_back(own1(nullptr));
    return indexes;
  };
  OutMsg appended(nullptr, nullptr, &structure, nullptr, 0, 0);
  OutMsg entered(nullptr, nullptr, &structure, nullptr, 0, 0);
  const std::vector<unsigned> indexes = enter(entered, kEntered);
  EXPECT_EQ(enter(appended, kAppended), indexes);
  {
    OutMsg bare(nullptr, nullptr, &structure, nullptr, 0, 0);
    EXPECT_EQ(enter(bare, kBareTexts), indexes);
    EXPECT_EQ(bare.getDictionary().getExternalizedSize(), entered.getDictionary().getExternalizedSize());
    Collect bareSink;
    ASSERT_TRUE(bare.externalizeTo(bareSink, 0, 0, 0));
    EXPECT_EQ(bareSink.out, write(entered));
    EXPECT_EQ(write(bare), bareSink.out);
  }
  // Appending a tracked handle that is already in gives its existing index, and the count of
  // entries below stays at 2 * n.
  EXPECT_EQ(appended.appendDictionaryEntry(tracked[7]), entered.getDictionaryEntryIndex(tracked[7]));
  // One use each for the test, the appended message and the entered one. The bare message ended
  // with its block and has returned its use.
  EXPECT_EQ(tracked[7]->getUsage(), 3u);
  EXPECT_EQ(appended.getDictionary().numberOfEntries(), 2 * n);
  EXPECT_EQ(appended.getDictionary().getExternalizedSize(), entered.getDictionary().getExternalizedSize());
  const std::vector<unsigned char> bytes = write(appended);
  EXPECT_EQ(bytes, write(entered));
  Collect sink;
  ASSERT_TRUE(appended.externalizeTo(sink, 0, 0, 0));
  EXPECT_EQ(sink.out, bytes);
  ReadVector v = readBack(bytes.data(), bytes.size());
  ASSERT_EQ(v.texts.size(), 2 * n + 1);
  // The first round enters the last tracked handle as 1 and "u0" as 2. Handle 5 went in last, so
  // its text has the highest index, 2400.
  EXPECT_EQ(v.texts[2], "u0");
  EXPECT_EQ(v.texts.back(), "u5xxxxx");
  for (QelImmStr::Handle* h : tracked) QelImmStr::releaseHandle(h);
  for (QelImmStr::Handle* h : own) QelImmStr::releaseHandle(h);
}

TEST_F(OutMsgTest, LargeDictionariesKeepTheirOwnIndexes) {
  // Large dictionaries over the same handles, one after another and side by
  // side, each entering them in an order of its own and using them again:
  // every lookup answers the index of its own dictionary.
  const unsigned n = 2000;
  std::vector<QelImmStr::Handle*> handles;
  for (unsigned i = 0; i < n; ++i) handles.push_back(structure.acquireHandle(("h" + std::to_string(i)).c_str()));
  auto forward = [](unsigned k) { return k; };
  auto backward = [&](unsigned k) { return n - 1 - k; };
  // First the odd numbers, then the even ones: 0 gives 1, 999 gives 1999, 1000 gives 0 and 1999
  // gives 1998. Each handle comes up exactly once because n is even.
  auto oddFirst = [&](unsigned k) { return k < n / 2 ? 2 * k + 1 : 2 * (k - n / 2); };
  // Enters the handles in order, each used again at once and a few entries
  // on; then every handle once more.
  auto fill = [&](OutMsg& msg, auto order) {
    for (unsigned k = 0; k < n; ++k) {
      ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order(k)]), k + 1);
      ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order(k)]), k + 1);
      // Goes back to the start of the current group of five. For k = 7 that is the entry made at
      // 5, with index 6.
      ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order(k - k % 5)]), k - k % 5 + 1);
    }
  };
  auto check = [&](OutMsg& msg, auto order) {
    for (unsigned k = n; k-- > 0;) ASSERT_EQ(msg.getDictionaryEntryIndex(handles[order(k)]), k + 1);
    // All the repeated lookups must have found their entries: one added twice would raise this
    // count.
    EXPECT_EQ(msg.getDictionary().numberOfEntries(), n);
  };
  {
    // Held by pointer so that this message can be destroyed in the middle of the block, while b is
    // still in use.
    auto a = std::make_unique<OutMsg>(nullptr, nullptr, &structure, nullptr, 0, 0);
    fill(*a, forward);
    OutMsg b(nullptr, nullptr, &structure, nullptr, 0, 0);
    fill(b, backward);
    check(*a, forward);
    // Ends one dictionary while another over the same handles lives on, then builds a third.
    // Nothing remembered from the first may show up in the answers of b or c.
    a.reset();
    OutMsg c(nullptr, nullptr, &structure, nullptr, 0, 0);
    fill(c, oddFirst);
    check(b, backward);
    check(c, oddFirst);
  }
  OutMsg d(nullptr, nullptr, &structure, nullptr, 0, 0);
  fill(d, backward);
  check(d, backward);
  for (QelImmStr::Handle* h : handles) QelImmStr::releaseHandle(h);
}

// Column checks against the catalogue: (scope, fixed columns, block columns,
// expected reasons in order).
struct CheckCase {
  const char* name;
  TableScopeId scope;
  std::vector<Descriptor::Fixed> fixed;
  std::vector<unsigned int> block;
  // In the order the warnings are expected. A reason that occurs twice is listed twice, because
  // each reported problem counts.
  std::vector<RetCodeReason> reasons;
};

TEST_F(OutMsgTest, ColumnsAreCheckedAgainstTheCatalogue) {
  const std::vector<CheckCase> cases = {
      {"qualified variable value", tsResourceVariables, {{0x1011, nullptr}, {0x2020, "v"}}, {}, {}},
      {"qualified resource name", tsResourceVariables, {{0x1011, "v"}}, {}, {rsnQualifierIsNotSupported}},
      {"qualified by the qualifier column", tsResourceVariables, {{0x2011, "v"}}, {}, {rsnQualifierIsNotSupported}},
      {"unknown fixed column", tsResourceVariables, {{0x9999, nullptr}}, {}, {rsnColumnIsNotSupported}},
      {"block id as unqualified fixed column", tsResourceVariables, {{0x2020, nullptr}}, {},
       {rsnColumnIsNotSupported}},
      {"block id in a scope without qualifier", tsResourceRelationships, {{0x3020, "v"}}, {},
       {rsnColumnIsNotSupported}},
      {"all offered", tsResourceAgents, {{0x1011, nullptr}, {0x6011, nullptr}, {0x6030, nullptr}}, {0x6021}, {}},
      {"unknown block column", tsResourceAgents, {{0x1011, nullptr}}, {0x6021, 0x1011},
       {rsnColumnIsNotSupported}},
      {"fixed then block", tsGlobalClusterName, {{0x17011, nullptr}, {0x5, nullptr}}, {0x6},
       {rsnColumnIsNotSupported, rsnColumnIsNotSupported}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    QelPCode::Interpreter::Context ctx;
    OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
    Descriptor d(1, scopeCodeOf(c.scope), c.fixed, c.block);
    // No context goes to addTable, so ctx counts only what checkColumns reports.
    OutMsg::Table* t = msg.addTable(d.get(), nullptr, 1);
    t->checkColumns(c.scope, &ctx);
    EXPECT_EQ(ctx.getNumberOfReportedProblems(), c.reasons.size());
    // The warnings share return code 4, so the context is expected to end with the highest reason
    // number among them. Without any warning both values stay 0.
    unsigned int worst = 0;
    for (RetCodeReason r : c.reasons)
      worst = std::max(worst, QelPCode::Interpreter::Context::cv_retCodeReason[r].uReason);
    EXPECT_EQ(ctx.getRetCode(), c.reasons.empty() ? 0u : 4u);
    EXPECT_EQ(ctx.getRetCodeReason(), worst);
    // The columns stay in the table.
    EXPECT_EQ(t->numberOfFixedColumns(), c.fixed.size());
  }
}

TEST_F(OutMsgTest, WarningsNameTheColumnAndTheTable) {
  // The trace belongs to the host and not to this test, so lines from before must go first. It is
  // cleared again at the end for the same reason.
  qel_host_trace_clear();
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // Earns three warnings: one from addTable, for a qualified table with block columns, and two
  // from checkColumns. Those name 0x1011 before 0x9999 although 0x9999 is listed first, so they do
  // not follow the descriptor's order.
  Descriptor d(0x80000011u, 0x80000001u, {{0x9999, nullptr}, {0x1011, "v"}}, {0x2011});
  OutMsg::Table* t = msg.addTable(d.get(), &context, 1);
  t->checkColumns(tsResourceVariables, &context);
  std::vector<std::string> lines;
  for (unsigned int i = 0; i < qel_host_trace_count(); ++i) {
    unsigned int category = 0, level = 0;
    lines.push_back(qel_host_trace_line(i, &category, &level));
    EXPECT_EQ(category, 1u);
    EXPECT_EQ(level, 2u);
  }
  // Each line names the reason's number and ends with the warning's text.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ZANDU-SETRETCODE 4:4448:", "(TABLE-80000011:80000001)"},
      {"ZANDU-SETRETCODE 4:4412:", "(FIXEDCOLUMN( 00001011 4113 ))"},
      {"ZANDU-SETRETCODE 4:4416:", "(FIXEDCOLUMN( 00009999 39321 ))"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(expected[i].first, 0), 0u) << lines[i];
    // An ASSERT, since the subtraction in the next line would wrap for a line shorter than the
    // expected ending.
    ASSERT_GE(lines[i].size(), expected[i].second.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected[i].second.size()), expected[i].second) << lines[i];
  }
  EXPECT_EQ(context.getNumberOfReportedProblems(), 3u);
  qel_host_trace_clear();
}

TEST_F(OutMsgTest, WarningsBecomeRowsOfTheWorkItemsResponse) {
  // The query table is a table of the work item's own response, as the query
  // interpreter makes it; the warnings land in the same response.
  QelDataVector::InpMsg inp(nullptr, &structure, nullptr);
  // Context and input message have to know each other: the context's warnings reach the response
  // through the input message.
  context.setInpMsg(&inp);
  inp.setContext(&context);
  OutMsg* response = inp.getOutMsg(0);
  Descriptor d(9, 0x80000008u, {{0x1011, nullptr}, {0x9999, nullptr}}, {0x6021, 0x7777});
  OutMsg::Table* t = response->addTable(d.get(), &context, 1);
  t->checkColumns(tsResourceAgents, &context);
  t->addRow();
  t->setData(0x1011, nullptr, "res");
  ReadVector v = roundTrip(*response, context.getRetCode(), context.getRetCodeReason());
  EXPECT_EQ(v.retCode, 4u);
  // 0x1140 is 4416, the reason for an unsupported column. Both columns fail for that reason, so
  // both rows carry it as well.
  EXPECT_EQ(v.reason, 0x1140u);
  ASSERT_EQ(v.tables.size(), 2u);
  const ReadTable& rc = v.tables[0];
  ASSERT_EQ(rc.id, 0x80000401u);
  ASSERT_EQ(rc.rows.size(), 2u);
  for (const auto& row : rc.rows) {
    EXPECT_EQ(row[0], 4u);
    EXPECT_EQ(row[1], 0x1140u);
  }
  EXPECT_NE(textOf(v, rc.rows[0][7]).find("FIXEDCOLUMN( 00009999 39321 )"), std::string::npos);
  EXPECT_NE(textOf(v, rc.rows[1][7]).find("BLOCKCOLUMN( 00007777 30583 )"), std::string::npos);
  EXPECT_EQ(v.tables[1].id, 9u);
  EXPECT_EQ(textOf(v, v.tables[1].rows[0][0]), "res");
  // The input message is a local and ends with this test body, while the context belongs to the
  // fixture and lives on. Without this it would keep a pointer to a destroyed object.
  context.setInpMsg(nullptr);
}

// A procedure that is not a p-code procedure.
class ForeignProcedure : public InpMsg::Procedure {
 public:
  const QelImmStr& getId() const override { return iv_strId; }
  // With no factory to return, such a procedure can be listed for the dump but gets no row in it.
  InpMsg::Procedure::Factory* getProcedureFactory() const override { return nullptr; }

 private:
  QelImmStr iv_strId;
};

TEST_F(OutMsgTest, ProceduresAreDumpedOnceInListOrder) {
  // Two local procedures of a work item, as the reader leaves them: code with
  // a resolved id and two instructions each.
  QelDataVector::InpMsg inp(nullptr, &structure, nullptr);
  inp.setContext(&context);
  std::vector<unsigned int> main(32, 0), sub(32, 0);
  // Writes 28 bytes of code, words 0 to 6, with two instructions of 8 bytes each at words 3 and 5.
  // The id's dictionary entry at word 8 and its text at word 12 lie behind the code. The result
  // points into the vector, which must not be resized afterwards.
  auto makeCode = [](std::vector<unsigned int>& w, const char* id) {
    w[0] = 28;
    w[1] = svInstructions;
    w[3] = 8;
    w[4] = 0x02020001;
    w[5] = 8;
    w[6] = 0x02020002;
    auto* entry = reinterpret_cast<QelDataVector::Dictionary::Entry*>(&w[8]);
    strcpy(reinterpret_cast<char*>(&w[12]), id);
    entry->runtime.setText(reinterpret_cast<char*>(&w[12]));
    reinterpret_cast<Code*>(w.data())->dvsProcedureId.setEntryOffset(entry);
    return reinterpret_cast<Code*>(w.data());
  };
  InpMsg::Procedure* pMain = QelPCode::Procedure::cv_factory.newProcedure(&inp, makeCode(main, "MAIN"), nullptr);
  InpMsg::Procedure* pSub = QelPCode::Procedure::cv_factory.newProcedure(&inp, makeCode(sub, "SUB"), nullptr);
  {
    OutMsg msg(&inp, nullptr, &structure, nullptr, 0, 0);
    msg.makeDump();
    EXPECT_EQ(msg.locateTable(tidProcedureDump), nullptr) << "nothing listed, no dump table";
    ForeignProcedure foreign;
    msg.addProcedureForDump(pSub);
    msg.addProcedureForDump(&foreign);
    msg.addProcedureForDump(pMain);
    msg.addProcedureForDump(pSub);
    // SUB was added twice and counts once. The foreign procedure counts here, although makeDump
    // will skip it.
    EXPECT_EQ(msg.numberOfProceduresForDump(), 3u);
    msg.makeDump();
    // makeDump empties the list, so calling it again would not dump the same procedures twice.
    EXPECT_EQ(msg.numberOfProceduresForDump(), 0u);
    ReadVector v = roundTrip(msg);
    ASSERT_EQ(v.tables.size(), 1u);
    const ReadTable& t = v.tables[0];
    EXPECT_EQ(t.id, 0x8000020Cu);
    ASSERT_EQ(t.rows.size(), 2u);
    // SUB stands first because it was listed first; the order in which the procedures were created
    // does not matter.
    EXPECT_EQ(textOf(v, t.rows[0][0]), "SUB");
    EXPECT_EQ(textOf(v, t.rows[1][0]), "MAIN");
    // One block for each of the procedure's two instructions.
    ASSERT_EQ(t.blocks[1].size(), 2u);
    EXPECT_EQ(textOf(v, t.blocks[1][0][0]), "????");
    // Procedures go before their response, as an input message deletes them.
    QelPCode::Procedure::cv_factory.deleteProcedure(pMain);
    QelPCode::Procedure::cv_factory.deleteProcedure(pSub);
  }
}

TEST_F(OutMsgTest, CatalogueMatchesTheScopeCodes) {
  for (unsigned int s = 0; s < ts_TOTAL_; ++s) {
    const TableScopeColumns& c = cv_tableScopeColumns[s];
    SCOPED_TRACE(s);
    EXPECT_GE(c.uNumOfFixedColumns + c.uNumOfBlockColumns, 1u);
    EXPECT_LE(c.uNumOfFixedColumns + c.uNumOfBlockColumns, 24u);
    // 0 means that the scope has no qualifier column, and then there is nothing to look for.
    if (c.uQualifiedColumnId != 0) {
      // The array holds the fixed column ids first and the block column ids right behind them, so
      // the block part starts at the number of fixed columns.
      const unsigned int* blocks = c.uArrayOfColumnIds + c.uNumOfFixedColumns;
      EXPECT_NE(std::find(blocks, blocks + c.uNumOfBlockColumns, c.uQualifiedColumnId), blocks + c.uNumOfBlockColumns)
          << "the qualifier column is a block column";
    }
  }
  const TableScopeColumns& votes = cv_tableScopeColumns[tsResourceVoteDetails];
  EXPECT_EQ(votes.uNumOfFixedColumns, 19u);
  EXPECT_EQ(votes.uNumOfBlockColumns, 3u);
  // 19 fixed and 3 block columns make 22 ids, so index 21 is the last block column.
  EXPECT_EQ(votes.uArrayOfColumnIds[21], 0x2031u);
  EXPECT_EQ(cv_tableScopeColumns[tsGlobalTimers].uQualifiedColumnId, 0x1011u);
}

TEST_F(OutMsgTest, QueryFiltersAreCompiled) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // A qualified table: the filters still follow all block columns.
  Descriptor d(1, 0x80000001, {{0x2020, "v"}}, {0x2011, 0x2040}, {"^Res.*", "B$"}, true);
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 1);
  ASSERT_EQ(t->getRegExFiltersArraySize(), 2u);
  // regexec gives 0 for a match. The pair of checks shows that upper and lower case are kept
  // apart, and the last one that a pattern without ^ may match inside the text.
  EXPECT_EQ(regexec(&t->getRegExFiltersArray()[0], "Resource", 0, nullptr, 0), 0);
  EXPECT_NE(regexec(&t->getRegExFiltersArray()[0], "resource", 0, nullptr, 0), 0);
  EXPECT_EQ(regexec(&t->getRegExFiltersArray()[1], "AB", 0, nullptr, 0), 0);

  // Not a query, or no filter bit: no filters.
  EXPECT_EQ(msg.addTable(d.get(), nullptr, 0)->getRegExFiltersArraySize(), 0u);
  // The filter is in the descriptor but its bit is not set, so the table must come out without
  // filters although it is a query.
  Descriptor unflagged(2, 0x80000001, {{0x1011, nullptr}}, {}, {"x"}, false);
  EXPECT_EQ(msg.addTable(unflagged.get(), nullptr, 1)->getRegExFiltersArraySize(), 0u);
}

TEST_F(OutMsgTest, FilterThatDoesNotCompileAddsNoTable) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  Descriptor good(1, 0x80000001, {{0x1011, nullptr}}, {});
  OutMsg::Table* kept = msg.addTable(good.get(), nullptr, 0);
  // Has the id of the table already there. Its first filter compiles and its second does not, so
  // the failure comes halfway through the filters.
  Descriptor bad(1, 0x80000001, {{0x1011, nullptr}}, {}, {"ok", "(unclosed"}, true);
  // The old table has to survive, so replacing it must wait until every filter has compiled.
  EXPECT_THROW(msg.addTable(bad.get(), nullptr, 1), IString);
  EXPECT_EQ(msg.locateTable(1), kept);
  EXPECT_EQ(msg.numberOfTables(), 1u);
  ReadVector v = roundTrip(msg);
  EXPECT_EQ(v.tables.size(), 1u);
}

// Filters that would overflow the compiler's stack or take gigabytes are
// refused as filters that do not compile, before they reach it.
TEST_F(OutMsgTest, FilterBombsAreRefusedQuickly) {
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 0, 0);
  // The first pattern nests 40000 groups. In the others the repeats multiply: three levels of
  // {1,100} stand for up to 1000000 copies of the letter, and four levels for 100 times that.
  const std::string bombs[] = {std::string(40000, '(') + std::string(40000, ')'), "((a{1,100}){1,100}){1,100}",
                               "(((a{1,100}){1,100}){1,100}){1,100}"};
  for (const std::string& bomb : bombs) {
    SCOPED_TRACE(bomb.substr(0, 30));
    const auto start = std::chrono::steady_clock::now();
    Descriptor d(1, 0x80000001, {{0x1011, nullptr}}, {}, {"^ok$", bomb.c_str()}, true);
    // Caught by hand and not with EXPECT_THROW, because the text of the exception is checked too:
    // it has to name the filter that failed, not the valid one before it.
    try {
      msg.addTable(d.get(), nullptr, 1);
      ADD_FAILURE() << "the filter compiled";
    } catch (const IString& error) {
      EXPECT_EQ(std::string(error), "INVALID TABLE FILTER: " + bomb);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(msg.numberOfTables(), 0u);
  }
}

TEST_F(OutMsgTest, ManyRowsAndBlocksSpanChunks) {
  // Words are written in the other byte order here, so rows and blocks are also converted across
  // the borders between chunks.
  OutMsg msg(nullptr, nullptr, &structure, nullptr, 1, 0);
  Descriptor d(1, 0x80000001, {{0x1011, nullptr}}, {0x2011, 0x2020, 0x2040});
  OutMsg::Table* t = msg.addTable(d.get(), nullptr, 0);
  for (unsigned int r = 0; r < 1000; ++r) {
    t->addRow();
    t->setData(0x1011, nullptr, r % 2 ? "odd" : "even");
    for (unsigned int b = 0; b < r % 3; ++b) {
      t->addBlock(0, nullptr);
      t->setData(0x2020, nullptr, r * 10 + b);
    }
  }
  ReadVector v = roundTrip(msg);
  const ReadTable& r = v.tables.at(0);
  ASSERT_EQ(r.rows.size(), 1000u);
  // The null entry, "even" and "odd": 1000 rows use the same two texts, and each is written once.
  EXPECT_EQ(v.texts.size(), 3u);
  for (unsigned int i = 0; i < 1000; ++i) {
    ASSERT_EQ(textOf(v, r.rows[i][0]), i % 2 ? "odd" : "even");
    ASSERT_EQ(r.blocks[i].size(), i % 3);
    // Row 5 has 5 % 3 = 2 blocks with the values 50 and 51. The columns on both sides were not set
    // and read 0.
    for (unsigned int b = 0; b < i % 3; ++b) ASSERT_EQ(r.blocks[i][b], (std::vector<unsigned int>{0, i * 10 + b, 0}));
  }
}

}  // namespace
