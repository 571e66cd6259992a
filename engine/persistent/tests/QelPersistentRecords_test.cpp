// Saved records: sizes and kinds per store slot, the words of filled records
// at their offsets, their variable parts in storage blocks, and the slot
// order against the references between records.
#include "persistent/QelPersistentRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/QelGlobDictionary.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentStoreSlots.h"

namespace {

using QelPersistent::Handle;
using QelPersistent::Storage;
namespace R = QelPersistentRecord;

// Per slot: record size, whether the record has variable parts, whether it
// is a configuration object's.
struct SlotFacts {
  size_t nSize;
  bool fSections;
  bool fConfigObject;
};
// The position is the slot number, so a new slot needs its entry at its own index. An entry
// missing at the end would be filled in with size 0, which no sizeof equals, so the assertion
// below fails instead of passing over the slot.
constexpr SlotFacts kSlotFacts[Storage::TOTAL_STORES] = {
    {12, true, false},  {12, true, false},  {12, true, false},  {16, false, false},
    {8, false, false},  {12, false, false}, {12, false, false}, {32, true, true},
    {32, false, true},  {24, true, true},   {32, true, false},  {20, true, true},
    {24, false, true},  {64, true, true},   {28, false, true},  {72, true, true},
    {32, true, true},   {44, true, true},   {20, true, true},   {24, true, true},
    {36, true, true},   {52, true, true},   {24, true, true},   {12, false, false},
    {20, true, true},   {20, false, true},  {16, false, true},  {20, false, false},
    {44, false, true},  {28, false, false}, {72, true, false},  {80, true, false},
    {8, false, false},  {8, false, false},  {24, true, true},   {24, true, true}};

// Compares a slot's row with its record type at compile time. Variable parts show in the
// destructor: a record with them has to free their blocks, so it cannot be trivially destructible,
// and the two flags must differ. A row of 12 bytes with variable parts passes only if the type is
// 12 bytes long, 12 is a registered block size and the destructor is not trivial.
template <int SLOT>
constexpr bool slotMatches() {
  typedef typename QelPersistentSlotRecord<SLOT>::Record Rec;
  constexpr SlotFacts f = kSlotFacts[SLOT];
  return sizeof(Rec) == f.nSize && QelPersistent::isRegisteredBlockSize(sizeof(Rec)) &&
         std::is_trivially_destructible<Rec>::value != f.fSections &&
         std::is_base_of<R::ConfigObject, Rec>::value == f.fConfigObject &&
         std::is_base_of<typename QelPersistentStorageRegion<Rec>::Element, Rec>::value;
}
template <int... S>
constexpr bool allSlotsMatch(std::integer_sequence<int, S...>) {
  return (slotMatches<S>() && ...);
}
static_assert(allSlotsMatch(std::make_integer_sequence<int, Storage::TOTAL_STORES>()),
              "every slot's record has its size, block size, variable parts and kind");

// The interned texts' entries save the record of their slots.
static_assert(std::is_same<QelPersistentTraits<QelGlobDictionary<QelPart::Admin>::Entry>::Descriptor,
                           QelPersistentSlotRecord<QelPersistent::SLOT_ADMIN_DICTIONARY_ENTRY>::Record>::value &&
                  std::is_same<QelPersistentTraits<QelGlobDictionary<QelPart::Schedule>::Entry>::Descriptor,
                               QelPersistentSlotRecord<QelPersistent::SLOT_SCHEDULE_DICTIONARY_ENTRY>::Record>::value,
              "dictionary entries save interned-text records");

// Copies the bytes with memcpy, so the source may have any trivially readable layout. nSize must
// be a multiple of 4: the vector holds nSize / 4 words, and a remainder would be copied past its
// end. 52 bytes give 13 words.
std::vector<uint32_t> wordsOf(const void* p, size_t nSize) {
  std::vector<uint32_t> w(nSize / 4);
  std::memcpy(w.data(), p, nSize);
  return w;
}

class RecordsTest : public ::testing::Test {
 protected:
  // Created before any record of a test. The records are made with a plain new that names no
  // storage, and the tests expect to find them in this one, in segments of 4000 bytes.
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
};

TEST_F(RecordsTest, EveryListedBlockSizeAndNoOtherHasARegion) {
  for (unsigned n = 4; n <= 600; n += 4)
    EXPECT_EQ(storage->locateRegion(n) != nullptr, QelPersistent::isRegisteredBlockSize(n)) << n;
}

// A new record of the slot lies in a storage block and starts as zero bytes.
template <int SLOT>
void expectNewRecordInBlock(Storage& storage) {
  typedef typename QelPersistentSlotRecord<SLOT>::Record Rec;
  Rec* r = new Rec();
  EXPECT_NE(storage.addressOf(r), 0u) << SLOT;
  EXPECT_EQ(storage.resolveAddress(storage.addressOf(r), sizeof(Rec)), static_cast<void*>(r));
  EXPECT_EQ(wordsOf(r, sizeof(Rec)), std::vector<uint32_t>(sizeof(Rec) / 4, 0u)) << SLOT;
  delete r;
}
template <int... S>
void expectNewRecordsInBlocks(Storage& storage, std::integer_sequence<int, S...>) {
  (expectNewRecordInBlock<S>(storage), ...);
}

TEST_F(RecordsTest, EveryRecordIsABlockOfItsSizeStartingZero) {
  const unsigned nSegments = storage->numberOfSegments();
  expectNewRecordsInBlocks(*storage, std::make_integer_sequence<int, Storage::TOTAL_STORES>());
  EXPECT_EQ(storage->numberOfSegments(), nSegments);  // every block given back
}

// Fills the record through its field names with 0x100 + offset and checks
// every word against the offsets of the layout; words listed as zero are
// the empty section heads.
template <class Rec, class Fill>
void expectLayout(Fill fill, std::vector<size_t> offsets, std::vector<size_t> zeroWords) {
  Rec* r = new Rec();
  EXPECT_EQ(wordsOf(r, sizeof(Rec)), std::vector<uint32_t>(sizeof(Rec) / 4, 0u)) << "starts zero";
  fill(r);
  // Every word starts as a value that no filled field has, so a word that is in neither list fails
  // the comparison. A field added to a record therefore has to be added to its lists as well.
  std::vector<uint32_t> expected(sizeof(Rec) / 4, 0xFFFFFFFFu);
  // Offsets are in bytes and must be multiples of 4 inside the record. Offset 20 is word 5 and is
  // expected to hold 0x114, so two swapped fields show up as two wrong words.
  for (size_t off : offsets) expected[off / 4] = static_cast<uint32_t>(0x100 + off);
  for (size_t off : zeroWords) expected[off / 4] = 0;
  EXPECT_EQ(wordsOf(r, sizeof(Rec)), expected);
  delete r;
}

// Expects the record pointer to be named r. The decltype of an array element such as hActionId[0]
// is a reference type, which the cast must not keep, hence remove_reference_t. The cast also
// serves fields whose type does not take an integer by itself.
#define AT(field, off) r->field = static_cast<std::remove_reference_t<decltype(r->field)>>(0x100 + (off))

TEST_F(RecordsTest, FilledRecordsHoldEachFieldAtItsOffset) {
  expectLayout<R::GroupRequest>(
      [](R::GroupRequest* r) {
        AT(hRequestId, 0); AT(hSourceId, 4); AT(uGIdLO, 8); AT(uGIdHI, 12); AT(uStatus, 16);
        AT(uOrderId, 20); AT(uPriority, 24); AT(hResourceId, 28); AT(uModifiers, 32);
        AT(uCreationDate, 36); AT(uCreationTime, 40); AT(uTimeoutDate, 44); AT(uTimeoutTime, 48);
        AT(uExpiredDate, 52); AT(uExpiredTime, 56); AT(hExpiredTimeRefId, 60);
        AT(hGroupResourceId, 72); AT(fGroupRequestEntryPoint, 76);
      },
      {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 72, 76}, {64, 68});
  expectLayout<R::RelationshipCondition>(
      [](R::RelationshipCondition* r) {
        AT(hSource, 0); AT(fWasUpdated, 4); AT(hId, 8); AT(uStateModel, 12); AT(hVariableId, 16);
        AT(hActionId[0], 20); AT(hActionId[1], 24); AT(uEvaluationRank, 28);
        AT(hHistoryMsgId[0], 32); AT(hHistoryMsgId[1], 36); AT(hHistoryMsgId[2], 40);
        AT(hRelationshipId, 60); AT(uRelationshipDir, 64); AT(hConditionId, 68);
      },
      {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 60, 64, 68}, {44, 48, 52, 56});
  // The fields at 44 and 48 are the two that images of older versions lack; they have to stay last
  // for a loaded size of 44 to cut off just them.
  expectLayout<R::ServerGroupInstance>(
      [](R::ServerGroupInstance* r) {
        AT(hSource, 0); AT(fWasUpdated, 4); AT(hId, 8); AT(fPassive, 20); AT(fRecoveryMode, 24);
        AT(hPolicyAvoid, 28); AT(hPolicyExclude, 32); AT(nAvailTarget, 36);
        AT(nAvailTargetAdj, 40); AT(nSatisTarget, 44); AT(nSatisTargetAdj, 48);
      },
      {0, 4, 8, 20, 24, 28, 32, 36, 40, 44, 48}, {12, 16});
  expectLayout<R::StructureProcedure>(
      [](R::StructureProcedure* r) {
        AT(hSource, 0); AT(fWasUpdated, 4); AT(hId, 8); AT(uEvaluationRank, 28);
      },
      {0, 4, 8, 28}, {12, 16, 20, 24});
  expectLayout<R::ResourceTimer>(
      [](R::ResourceTimer* r) {
        AT(hSource, 0); AT(fWasUpdated, 4); AT(hId, 8); AT(hDescription, 12); AT(hActionId, 16);
        AT(hDelayVariableId, 20); AT(hStopDateVariableId, 24); AT(hStopTimeVariableId, 28);
        AT(hTimeRefVariableId, 32); AT(hVariableResourceId, 36); AT(uModifiers, 40);
      },
      {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40}, {});
  expectLayout<R::TimerTimeout>(
      [](R::TimerTimeout* r) {
        AT(hTimer, 0); AT(uStartDate, 4); AT(uStartTime, 8); AT(uStopDate, 12);
        AT(uStopTime, 16); AT(hTimeRefId, 20); AT(hResourceId, 24);
      },
      {0, 4, 8, 12, 16, 20, 24}, {});
  expectLayout<R::AgentProxyLinkInstance>(
      [](R::AgentProxyLinkInstance* r) { AT(hRole, 0); AT(hResourceId, 4); AT(hAgentProxy, 8); },
      {0, 4, 8}, {});
}

#undef AT

TEST_F(RecordsTest, AVariablePartIsItsFirstBlockAndCountInTheRecord) {
  // Created before the count is taken, so that nSegments includes the record's own segment and
  // later differences come from its variable part.
  R::ResourceInstance* r = new R::ResourceInstance();
  const unsigned nSegments = storage->numberOfSegments();
  {
    R::Resource::VariablesSection::SetupCursor cursor(r->variablesSection);
    // Five elements, because a block holds four: the fifth has to open a second block.
    for (uint32_t i = 0; i < 5; ++i) *cursor.addElement() = {0x10 + i, 0x20 + i, 0x30 + i};
  }
  std::vector<uint32_t> w = wordsOf(r, sizeof *r);
  ASSERT_NE(w[3], 0u);
  // The head in the record is two words: the address of the first block at offset 12 and the
  // number of elements, not of blocks, at offset 16.
  EXPECT_EQ(w[4], 5u);
  // Four variables in the first 52-byte block, then the link to the next.
  const void* pBlock = storage->resolveAddress(w[3], 52);
  ASSERT_NE(pBlock, nullptr);
  std::vector<uint32_t> b = wordsOf(pBlock, 52);
  EXPECT_EQ(std::vector<uint32_t>(b.begin(), b.begin() + 6),
            (std::vector<uint32_t>{0x10, 0x20, 0x30, 0x11, 0x21, 0x31}));
  // An element takes three words, so word 9 begins the fourth one (0x10 + 3), and word 12, behind
  // 4 * 3 element words, is the link.
  EXPECT_EQ(b[9], 0x13u);
  const void* pNext = storage->resolveAddress(b[12], 52);
  ASSERT_NE(pNext, nullptr);
  EXPECT_EQ(wordsOf(pNext, 52)[0], 0x14u);
  EXPECT_EQ(wordsOf(pNext, 52)[12], 0u);

  EXPECT_EQ(storage->numberOfSegments(), nSegments + 1);

  // Rewritten empty: count 0, no block; the blocks' segment is gone.
  { R::Resource::VariablesSection::SetupCursor cursor(r->variablesSection); }
  w = wordsOf(r, sizeof *r);
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[4], 0u);
  EXPECT_EQ(storage->numberOfSegments(), nSegments);

  // Destroying a record frees its variable parts' blocks with its own.
  {
    R::Resource::VariablesSection::SetupCursor cursor(r->variablesSection);
    *cursor.addElement() = {1, 2, 3};
  }
  EXPECT_EQ(storage->numberOfSegments(), nSegments + 1);
  delete r;
  // One less than at the start: the variable part's segment is gone, and so is the record's own,
  // which nSegments had counted.
  EXPECT_EQ(storage->numberOfSegments(), nSegments - 1);
}

TEST_F(RecordsTest, OlderServerGroupRecordsAreLoadedWithoutTheirLastTwoFields) {
  typedef QelPersistentLoadedSize<R::ServerGroupInstance> Size;
  // 0x0202FFFF is the last version before 0x02030000, the first with the full record. The 8 bytes
  // between 44 and 52 are the words at 44 and 48.
  EXPECT_EQ(Size::of(0x0202FFFF), 44u);
  EXPECT_EQ(Size::of(0x02000000), 44u);
  EXPECT_EQ(Size::of(0x02030000), 52u);
  EXPECT_EQ(Size::of(Storage::VERSION_MINOR), 52u);
  EXPECT_EQ(QelPersistentLoadedSize<R::MoveGroupInstance>::of(0x02000000), 36u);
}

// Object references between records: (referencing slot, referenced slot).
// Every configuration object refers to its structure source.
std::vector<std::pair<int, int>> objectReferences() {
  using namespace QelPersistent;
  std::vector<std::pair<int, int>> refs = {
      {SLOT_STRUCTURE_CONFIG_SOURCE, SLOT_CONFIG_PART},
      {SLOT_SCHEDULE_CONFIG_SOURCE, SLOT_CONFIG_PART},
      {SLOT_RESOURCE_TRIGGER_CORRELATION, SLOT_RESOURCE_TRIGGER},
      {SLOT_AGENT_ORDER, SLOT_AGENT_ROLE},
      {SLOT_AGENT_PROXY_LINK_INSTANCE, SLOT_AGENT_ROLE},
      {SLOT_AGENT_PROXY_LINK_INSTANCE, SLOT_AGENT_PROXY},
      {SLOT_TIMER_TIMEOUT, SLOT_RESOURCE_TIMER}};
  // Taken from the table of slots, so a new configuration object is checked without an entry here.
  for (int s = 0; s < Storage::TOTAL_STORES; ++s)
    if (kSlotFacts[s].fConfigObject) refs.push_back({s, SLOT_STRUCTURE_CONFIG_SOURCE});
  return refs;
}

TEST_F(RecordsTest, ReferencedRecordsAreWrittenAndRestoredFirst) {
  for (uint32_t uMinor : {static_cast<uint32_t>(Storage::VERSION_MINOR), 0x02030000u, 0x0201FFFFu}) {
    const std::vector<int> order = Storage::restoreOrder(uMinor);
    auto rank = [&](int s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
    for (auto [from, to] : objectReferences()) {
      // Updates are expected to go by slot number, so a referenced record must have the lower one
      // whatever the image's version.
      EXPECT_LT(to, from) << "updated first: " << to << " before " << from;
      // A slot that the image's version does not restore refers to nothing.
      if (rank(from) < static_cast<long>(order.size())) {
        // rank() gives order.size() for a slot that is not in the order. If the referenced slot
        // were missing, this would fail: a restored record may not refer to a slot that is not
        // restored.
        EXPECT_LT(rank(to), rank(from)) << std::hex << uMinor << std::dec << " " << from;
      }
    }
  }
}

}  // namespace
