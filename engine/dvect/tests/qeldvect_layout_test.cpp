// The byte layout of data vectors: prefix, header, sub-vectors, table
// descriptors and operand arrays as the records and accessors see them.
#include <gtest/gtest.h>
#include <string.h>

#include "dvect/qeldvect.h"
#include "support/test_vector_writer.h"

namespace {

using namespace QelDataVector;

// Looks at the lowest-addressed byte of the value 1: it is 1 when the low byte comes first and 0
// otherwise. memcpy reads that byte without breaking the aliasing rules.
bool hostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char b;
  memcpy(&b, &one, 1);
  return b == 1;
}

// The result points into the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile.
const unsigned char* bytes(const std::vector<uint32_t>& v) {
  return reinterpret_cast<const unsigned char*>(v.data());
}

TEST(DataVectorLayout, PrefixBytesOfBothWriters) {
  if (!hostIsLittleEndian()) GTEST_SKIP() << "byte images are those of a little-endian host";
  TestVectorWriter le(false, false);
  le.prefixAndHeader();
  std::vector<uint32_t> a = le.finish();
  // As little-endian words these are 0x12345678 and 0x2100. The first word shows the byte order.
  const unsigned char leStart[8] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x21, 0x00, 0x00};
  EXPECT_EQ(memcmp(bytes(a), leStart, 8), 0);

  TestVectorWriter be(true, true);
  be.prefixAndHeader();
  std::vector<uint32_t> b = be.finish();
  // The first word is the same value with its high byte first. The second reads 0x1100, so it
  // differs from the other writer's in value and not just in order.
  const unsigned char beStart[8] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x11, 0x00};
  EXPECT_EQ(memcmp(bytes(b), beStart, 8), 0);
  // Total length, big-endian: 88 bytes of prefix and header.
  const unsigned char beLength[4] = {0, 0, 0, 88};
  EXPECT_EQ(memcmp(bytes(b) + 8, beLength, 4), 0);
}

TEST(DataVectorLayout, HeaderFieldsSitAtTheirOffsets) {
  TestVectorWriter w(false, false);
  w.prefixAndHeader(72, "SIGN");
  w.openSubVector(svTable);
  w.closeSubVector();
  std::vector<uint32_t> v = w.finish();
  const unsigned char* b = bytes(v);
  const Prefix* p = reinterpret_cast<const Prefix*>(b);
  const Header* h = reinterpret_cast<const Header*>(b + 16);
  // The signature and the empty sub-vector both count: 16 + 72 + 4 + 8 = 100 bytes.
  EXPECT_EQ(p->uTotalLength, 16u + 72 + 4 + 8);
  EXPECT_EQ(p->uMajorVector, mvConsistentWorkItem);
  EXPECT_EQ(h->uLength, 72u);
  // The header starts at byte 16 with its four-byte length, which puts the eight characters at
  // byte 20.
  EXPECT_EQ(memcmp(b + 20, "QELDVECT", 8), 0);
  EXPECT_EQ(h->uResponseVersion, 7u);
  EXPECT_EQ(h->uResponseCorrelator, 0xC0FFEEu);
  EXPECT_EQ(memcmp(b + 16 + 24, "ENUS", 4), 0);
  EXPECT_EQ(h->uSignatureLength, 4u);
  EXPECT_EQ(h->uCreatedDate, 0x007E0C1Au);  // 26 December 2026: year 126
  EXPECT_EQ(h->uCreatedTime, makeTime(5, 6, 7000));
  EXPECT_EQ(memcmp(b + uPrefixAndHeaderLength, "SIGN", 4), 0);
  // The sub-vector follows the signature: 16 + 72 + 4 = 92.
  const SubVectorHead* sv = reinterpret_cast<const SubVectorHead*>(b + 92);
  // The length of a sub-vector includes its own 8-byte head, so an empty one has length 8, not 0.
  EXPECT_EQ(sv->uLength, 8u);
  EXPECT_EQ(sv->uVectorId, svTable);
}

TEST(DataVectorLayout, DictionaryEntriesAndTextArea) {
  TestVectorWriter w(false, false);
  w.dictionary({"MAIN", "VAR"});
  std::vector<uint32_t> v = w.finish();  // no prefix: a bare sub-vector
  auto* sv = reinterpret_cast<SubVectorHead*>(v.data());
  Dictionary* d = reinterpret_cast<Dictionary*>(sv + 1);
  // Two texts make three entries, because entry 0 is kept for the null text. Operands can
  // therefore use index 0 for "no text".
  ASSERT_EQ(d->uNumOfEntries, 3u);
  EXPECT_EQ(d->entriesSize(), 4u + 24);
  // The text area starts behind the 8-byte head, the 4-byte count and three 8-byte entries: 8 + 4
  // + 24 = 36.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(d->textArea()) - reinterpret_cast<unsigned char*>(sv), 36);
  // 1 NUL for entry 0, "MAIN\0", "VAR\0", padded to 12 bytes.
  EXPECT_EQ(sv->uLength, 36u + 12);
  // The texts need 1 + 5 + 4 = 10 bytes. The size reported is the padded one, 48 - 36 = 12.
  EXPECT_EQ(textAreaSize(sv, d), 12u);
  EXPECT_STREQ(d->textArea() + d->entries()[2].source.uTextOffset, "VAR");
  EXPECT_EQ(d->entries()[1].source.uTextLength, 4u);

  // A run-time entry reaches its text by its distance, in the same 8 bytes.
  Dictionary::Entry& e = d->entries()[1];
  // The pointer has to be taken before setText(), because the run-time form overwrites the offset
  // it is computed from.
  const char* text = d->textArea() + e.source.uTextOffset;
  e.runtime.setText(text);
  e.runtime.hText = 0;
  EXPECT_EQ(e.runtime.getText(), text);
  EXPECT_FALSE(e.runtime.isNull());
  d->entries()[0].runtime.setText(nullptr);
  d->entries()[0].runtime.hText = 0;
  EXPECT_TRUE(d->entries()[0].runtime.isNull());
}

TEST(DataVectorLayout, TextOperandResolvesBackwardAndForward) {
  // Dictionary entries before and after the operands.
  uint32_t words[8] = {};
  auto* entries = reinterpret_cast<Dictionary::Entry*>(&words[0]);
  auto* op = reinterpret_cast<String*>(&words[4]);
  op->setEntryIndex(1);
  EXPECT_EQ(op->getEntryIndex(), 1u);
  entries[1].runtime.setText(reinterpret_cast<const char*>(&words[6]));
  entries[1].runtime.hText = 5;
  op->setEntryOffset(&entries[1]);
  // The operand word now holds a signed byte distance in place of the index: entry 1 is at byte 8
  // and the operand at byte 16, which gives -8.
  EXPECT_EQ(static_cast<int32_t>(op->getEntryIndex()), -8);
  EXPECT_EQ(op->getHandle(), 5u);
  EXPECT_EQ(op->getText(), reinterpret_cast<const char*>(&words[6]));

  // This entry lies behind the operand at word 0, so the distance is positive: 5 words, or 20
  // bytes.
  auto* later = reinterpret_cast<Dictionary::Entry*>(&words[5]);
  later->runtime.setText(nullptr);
  later->runtime.hText = 0;
  auto* first = reinterpret_cast<String*>(&words[0]);
  first->setEntryOffset(later);
  EXPECT_EQ(first->getEntryIndex(), 20u);
  EXPECT_TRUE(first->isNull());
}

TEST(DataVectorLayout, TableDescriptorColumnsAndFilters) {
  // nF = 2, nB = 3, then a filter array of one text.
  uint32_t w[] = {24 + 16 + 12, 7, 0x80000001u, TableDescriptor::uFiltersFollow,
                  2, 0x1011, 0, 0x2020, 3,
                  3, 0x2011, 0x2020, 0x2031,
                  1, 4};
  auto* d = reinterpret_cast<TableDescriptor*>(w);
  EXPECT_EQ(d->fixedColumns.columns()[1].uColumnId, 0x2020u);
  EXPECT_EQ(d->fixedColumns.columns()[1].strQualifier.getEntryIndex(), 3u);
  // The position of the block columns depends on nF: five words, then two for each fixed column, 5
  // + 2 * 2 = 9.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(d->blockColumns()), &w[9]);
  EXPECT_EQ(d->blockColumns()->columns()[2].uColumnId, 0x2031u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(d->filters()), &w[13]);
  EXPECT_EQ(d->filters()->count(), 1u);
  EXPECT_TRUE(TableDescriptor::fits(d, sizeof(w)));
  // 52 bytes are enough although the filters start right there, so fits() vouches for the columns
  // only and the filter array needs its own check.
  EXPECT_TRUE(TableDescriptor::fits(d, 52));
  EXPECT_FALSE(TableDescriptor::fits(d, 51));  // block columns cut
  // 16 bytes end just before the count of fixed columns, so that count may not even be read.
  EXPECT_FALSE(TableDescriptor::fits(d, 16));

  d->uLength = 48;  // length that does not match the columns
  EXPECT_FALSE(TableDescriptor::fits(d, sizeof(w)));
  d->uLength = 52;
  // The length is valid again, so only the count can fail here. In 32 bits the product would be
  // exactly 0, as if there were no fixed columns.
  d->fixedColumns.uNumOfColumns = 0x20000000u;  // 8 nF wraps in 32 bits
  EXPECT_FALSE(TableDescriptor::fits(d, sizeof(w)));
}

TEST(DataVectorLayout, OperandArraysEndBehindTheirElements) {
  uint32_t w[16] = {2};
  auto* vars = reinterpret_cast<ArrayOfVars*>(w);
  EXPECT_EQ(vars->uNumOfVars, 2u);
  // Each variable takes three words with its text in the last one, so the text of element 1 is at
  // word 1 + 3 + 2 = 6.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(&(*vars)[1].strText), &w[1 + 3 + 2]);
  EXPECT_EQ(vars->end(), &w[7]);
  EXPECT_EQ(vars->byteSize(), 28u);
  EXPECT_TRUE(ArrayOfVars::fits(w, 28));
  EXPECT_FALSE(ArrayOfVars::fits(w, 27));
  // With no bytes at all the count itself is out of reach.
  EXPECT_FALSE(ArrayOfVars::fits(w, 0));

  auto* intervals = reinterpret_cast<ArrayOfIntervals*>(w);
  w[0] = 0xFFFFFFFFu;  // 52 * count overflows 32 bits
  EXPECT_EQ(intervals->byteSize(), 4 + 52 * uint64_t{0xFFFFFFFFu});
  EXPECT_FALSE(ArrayOfIntervals::fits(w, sizeof(w)));

  auto* strings = reinterpret_cast<ArrayOfStrings*>(w);
  w[0] = 3;
  EXPECT_EQ(strings->end(), &w[4]);
  auto* ops = reinterpret_cast<ArrayOfOperators*>(w);
  // The operation starts at bit 8: 0x10302 shifted right by 8 is 0x103, and the low byte 2 is the
  // relation.
  w[1] = 0x10302u;  // operation 0x103, relation NOT
  EXPECT_EQ((*ops)[0].operation(), 0x103u);
  EXPECT_EQ((*ops)[0].relation(), ArrayOfOperators::Operator::relNot);
}

TEST(DataVectorLayout, ScopeCodesAndColumnIds) {
  EXPECT_EQ(scopeCodeOf(tsResourceVariables), 0x80000001u);
  EXPECT_EQ(scopeCodeOf(tsResourceCorrelationStatus), 0x8000000Bu);  // 0x8000000A is not a scope
  EXPECT_EQ(scopeCodeOf(tsGlobalRelationshipClasses), 0x80000215u);
  EXPECT_EQ(scopeCodeOf(tsGlobalProcedureDump), static_cast<unsigned>(tidProcedureDump));
  EXPECT_EQ(scopeCodeOf(ts_TOTAL_), 0u);
  for (unsigned i = 0; i < ts_TOTAL_; ++i) {
    TableScopeId back;
    unsigned code = scopeCodeOf(static_cast<TableScopeId>(i));
    // ASSERT stops the test here, because back has no value to compare when the lookup fails.
    ASSERT_TRUE(scopeIdOf(code, &back)) << i;
    EXPECT_EQ(back, static_cast<TableScopeId>(i));
    EXPECT_TRUE(isScopeCode(code));
  }
  TableScopeId none;
  EXPECT_FALSE(scopeIdOf(0x8000000Au, &none));
  // The group is the second-lowest byte and the item the lowest; the top bit appears in neither.
  EXPECT_EQ(scopeGroup(0x80000603u), 6u);
  EXPECT_EQ(scopeItem(0x80000603u), 3u);
  EXPECT_TRUE(isTextColumn(0x1011));
  EXPECT_FALSE(isTextColumn(0x2020));
}

}  // namespace
