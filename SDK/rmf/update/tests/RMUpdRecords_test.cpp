// Update records: buffer growth, the bytes of row, resource, class and file
// records in both forms, unpacking them again (values pointing into the
// buffer), the 16-bit limits, and damaged buffers refused without a read
// outside them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"

namespace {

// A class definition with the fields used here; the others zero.
inline kelvo_rmf::RMClassDef classDef(const char* name, const kelvo_rmf::RMPersAttrDefs* pCls, uint32_t nCls,
                                      const kelvo_rmf::RMDynAttrDefs* pDynCls, uint32_t nDynCls,
                                      const kelvo_rmf::RMPersAttrDefs* pRes, uint32_t nRes) {
  // Value initialisation zeroes the fields not set below. The name and attribute arrays are kept
  // as pointers, not copied, so they must outlive the returned definition.
  kelvo_rmf::RMClassDef d{};
  d.pClassName = name;
  d.pPersClassAttrs = pCls;
  d.persClassAttrCount = nCls;
  d.pDynClassAttrs = pDynCls;
  d.dynClassAttrCount = nDynCls;
  d.pPersResAttrs = pRes;
  d.persResAttrCount = nRes;
  return d;
}

using namespace kelvo_rmf3v;
using kelvo_rmf::RMPersAttrDefs;
using kelvo_rmf::RMUpdBufInfo;
using kelvo_rmf::RMUpdHdr;
using Bytes = std::vector<unsigned char>;

// The message number is read before the error object is released. -1 stands for an exception
// without an error object and matches no number the tests expect.
int msgOf(const kelvo_base::CErrorException& e) {
  cu_error_t* err = const_cast<kelvo_base::CErrorException&>(e).getError();
  int n = err != nullptr ? err->cu_msg_num : -1;
  cu_rel_error_1(err);
  return n;
}
// Gives 0 when the call returns normally, so a test can compare success and refusal in one
// expectation. An exception of another type is not caught here and fails the test that made the
// call.
template <typename F>
int msgOfCall(F f) {
  try {
    f();
  } catch (const kelvo_base::CErrorException& e) {
    return msgOf(e);
  }
  return 0;
}

// The whole 8-byte slot is zeroed first, because setting the 32-bit member alone would leave the
// other four bytes undefined.
qz_value_t u32v(uint32_t v) {
  qz_value_t x;
  x.val_uint64 = 0;
  x.val_uint32 = v;
  return x;
}
// The slot borrows the caller's text without copying it, so the string must live as long as the
// value is used. Passing nullptr gives the null string value some tests need.
qz_value_t strv(const char* s) {
  qz_value_t x;
  x.ptr_char = const_cast<char*>(s);
  return x;
}

// Appends in the machine's own byte order, as the writers do for local records, so the expected
// images hold on either kind of host. memcpy is used because the end of the vector need not be
// aligned.
void put32(Bytes& b, uint32_t v) {
  size_t at = b.size();
  b.resize(at + 4);
  memcpy(&b[at], &v, 4);
}
void put16(Bytes& b, uint16_t v) {
  size_t at = b.size();
  b.resize(at + 2);
  memcpy(&b[at], &v, 2);
}
// The text must be no longer than room, or the copy would run past the vector. The rest stays zero
// and supplies terminator and padding: "xy" with room 4 becomes x, y, 0, 0.
void putText(Bytes& b, const std::string& s, size_t room) {
  size_t at = b.size();
  b.resize(at + room, 0);
  memcpy(&b[at], s.data(), s.size());
}

// The tests use an attribute's index in its array as its id, so "Note" is class attribute 1.
// Reordering the entries changes the ids the records are expected to carry.
RMPersAttrDefs gClsAttrs[] = {{"Variety", QZ_UINT32, nullptr, nullptr, 0, 0x1000, {}},
                              {"Note", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}}};
// By index, "Name" is 0, "ResourceHandle" 1 and "Count" 2. The replace-class test relies on this
// when it expects ids 0 and 2 for a table that has no handle column.
RMPersAttrDefs gResAttrs[] = {{"Name", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}},
                              {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
                              {"Count", QZ_INT32, nullptr, nullptr, 0, 0, {}}};
RMClassDef gClass = classDef("Kv.A", gClsAttrs, 2, nullptr, 0, gResAttrs, 3);

// A data block by hand: a table (id 1, slot 0), a class (id 2, slots 1
// and 2) and a file (id 3, slot 3).
struct Block {
  // This structure points at its own members: d refers to objs, and the objects refer to the path
  // arrays below. A copied Block would still point into the first one and would free the same
  // memory twice.
  RMVerData d{};
  RMVuObjectInt objs[3]{};
  char tablePath[8] = "/T";
  char clsName[16] = "/Kv/A/Class", resName[20] = "/Kv/A/Resources";
  explicit Block(uint32_t protocol = 3, uint32_t classType = 0xff) {
    // The object number (1 to 3) names the target in a record, while objNdx is the slot in the
    // update flags. A class has two slots, one for its class table and one for its resource table.
    objs[0].type = 2;
    objs[0].object_id = 1;
    objs[0].table.objNdx = 0;
    objs[0].table.pPath = tablePath;
    objs[1].type = classType;
    objs[1].object_id = 2;
    objs[1].cls.pDef = &gClass;
    objs[1].cls.pClsTableName = clsName;
    objs[1].cls.clsObjNdx = 1;
    objs[1].cls.pResTableName = resName;
    objs[1].cls.resObjNdx = 2;
    objs[2].type = 1;
    objs[2].object_id = 3;
    objs[2].file.objNdx = 3;
    d.pItsObjects = objs;
    d.itsNumObjects = 3;
    // Four slots for three objects, since the class takes two: 0 for the table, 1 and 2 for the
    // class, 3 for the file.
    d.itsNumCtlObjects = 4;
    // Zeroed, so the count of marked slots starts at 0 and no flag is set.
    d.pItsUpdObj = static_cast<kelvo_rmf::RMUpdObjs*>(calloc(1, 16));
    // Set while the buffer is still empty, because the first getSpace call picks the header form
    // from this value.
    d.itsUpdBuf.update_v = protocol;
  }
  // The unpacked updates hold pointers into the update buffer, so they are released before it.
  ~Block() {
    freeUnpackedUpdates(d.pItsUnpkdUpdHead);
    free(d.itsUpdBuf.update_p);
    free(d.pItsUpdObj);
  }
  // The records written so far, with the header's lengths set.
  Bytes bytes() {
    // The writers advance update_o but the header lengths are set here, so this has to run after
    // the last record is added and before anything checks the buffer.
    auto* h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(d.itsUpdBuf.update_p);
    h->length = d.itsUpdBuf.update_o;
    // The second length sits at offset 8. With the 8-byte header of protocol 1 that is where the
    // first record begins, and storing it there would overwrite that record's own length.
    if (h->version > 1) h->len_v2 = d.itsUpdBuf.update_o;
    return Bytes(d.itsUpdBuf.update_p, d.itsUpdBuf.update_p + d.itsUpdBuf.update_o);
  }
  // The offset must be the start of a record: 16 for the first one after the long header, 8 at
  // protocol 1. The first word is the length of the whole record, itself included, so the next
  // record starts at the offset plus the size returned.
  Bytes record(uint32_t at) {
    const char* p = d.itsUpdBuf.update_p + at;
    uint32_t len;
    memcpy(&len, p, 4);
    return Bytes(p, p + len);
  }
  // Unpacks the buffer; the list of updates.
  std::vector<UnpackedUpdate*> unpack() {
    // Called for its side effect of setting the header lengths; the copy it returns is dropped.
    bytes();
    unpackBuffer(&d, d.itsUpdBuf.update_p, d.itsUpdBuf.update_o);
    std::vector<UnpackedUpdate*> v;
    // The vector only borrows the list. Its pointers stay good until dropUnpacked or the
    // destructor frees the updates.
    for (UnpackedUpdate* u = d.pItsUnpkdUpdHead; u != nullptr; u = u->pNext) v.push_back(u);
    return v;
  }
  void dropUnpacked() {
    freeUnpackedUpdates(d.pItsUnpkdUpdHead);
    // Head and tail are both cleared, so the next unpack starts a new list and the destructor does
    // not free the old one again.
    d.pItsUnpkdUpdHead = d.pItsUnpkdUpdTail = nullptr;
  }
};

TEST(RMUpdRecords, BuffersGrowByPagesAndTheHeaderFollowsTheProtocolWhileEmpty) {
  RMUpdBufInfo b{nullptr, 0, 0, 3};
  // The first request allocates a page of 4096 bytes and leaves the offset just behind the 16-byte
  // header, with 4080 bytes free.
  getSpace(&b, 32);
  EXPECT_EQ(b.update_l, 4096u);
  EXPECT_EQ(b.update_o, 16u);
  auto* h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p);
  EXPECT_EQ(h->version, 3);
  EXPECT_EQ(h->content_flags, kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0);
  // One byte less than the 4080 free. The next request for exactly 4080 already grows the buffer,
  // so a request has to be smaller than the free space to fit.
  getSpace(&b, 4079);  // fits
  EXPECT_EQ(b.update_l, 4096u);
  getSpace(&b, 4080);  // exactly the rest: grows
  EXPECT_EQ(b.update_l, 8192u);
  // An offset equal to the header size means the buffer holds no record, so the header can still
  // be rewritten for another protocol and the offset moves from 16 to 8.
  b.update_v = 1;  // empty: the 8-byte form
  getSpace(&b, 4);
  EXPECT_EQ(b.update_o, 8u);
  EXPECT_EQ(h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p), h);
  EXPECT_EQ(reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p)->version, 1);
  b.update_v = 2;
  getSpace(&b, 4);
  EXPECT_EQ(b.update_o, 16u);
  EXPECT_EQ(reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p)->version, 2);
  // The offset is moved by hand as if a 24-byte record followed the 16-byte header. Changing to
  // the short header now would shift where that record is expected, so version 2 must remain.
  b.update_o = 40;  // holds a record: the form stays
  b.update_v = 1;
  getSpace(&b, 4);
  EXPECT_EQ(reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p)->version, 2);
  free(b.update_p);

  RMUpdBufInfo one{nullptr, 0, 0, 1};
  getSpace(&one, 32);
  EXPECT_EQ(one.update_o, 8u);
  free(one.update_p);
}

TEST(RMUpdRecords, AnAddRowRecordOfAUint32AndAStringIsSixtyBytes) {
  Block blk;
  char a[] = "a", bb[] = "bb";
  char* names[2] = {a, bb};
  qz_value_t v0 = u32v(5), v1 = strv("xy");
  qz_value_t* vals[2] = {&v0, &v1};
  qz_data_type_t types[2] = {QZ_UINT32, QZ_CHAR_PTR};
  buildRowReqV1(&blk.d, 3, 1, names, vals, types, 2, nullptr);
  Bytes want;
  // The record header: total length 60, kind 3, object 1 and 4 bytes of options, followed by the
  // options themselves, which are a single element count of 0.
  for (uint32_t w : {60u, 3u, 1u, 4u, 0u}) put32(want, w);
  // The table head starts with 2 columns and 1 row. The last four numbers are name offset and type
  // for each column: the head takes 8 bytes and the two pairs 8 more, so "a" starts at 16 and,
  // after its terminator, "bb" at 18.
  for (uint16_t w : {2, 1, 8, 0, 16, 3, 18, 8}) put16(want, w);
  putText(want, std::string("a\0bb", 4), 8);
  // The row length counts itself: 4 for this word, 4 for the number, 4 for the string's length and
  // 4 for "xy" with its padding make 16. The sum of all parts is 20 + 16 + 8 + 16 = 60.
  put32(want, 16);
  put32(want, 5);
  put32(want, 2);
  putText(want, "xy", 4);
  EXPECT_EQ(blk.record(16), want);
  EXPECT_EQ(blk.d.pItsUpdObj->number, 1u);
  EXPECT_EQ(blk.d.pItsUpdObj->update_flag[0], 1);
  // A second record is appended, but the count stays 1 because it counts marked slots and not
  // records. The unpacked list below therefore has two entries.
  buildRowReqV1(&blk.d, 3, 1, names, vals, types, 2, nullptr);  // the same slot again
  EXPECT_EQ(blk.d.pItsUpdObj->number, 1u);

  auto u = blk.unpack();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0]->type, 3);
  EXPECT_EQ(u[0]->pObjInfo, &blk.objs[0]);
  // The record does carry an options block, but one with no elements, and that is read as no
  // options at all.
  EXPECT_EQ(u[0]->pOptions, nullptr);
  ASSERT_EQ(u[0]->chgRow.numValues, 2u);
  EXPECT_STREQ(u[0]->chgRow.pColumnNames[1], "bb");
  EXPECT_EQ(u[0]->chgRow.ppValues[0]->val_uint32, 5u);
  char* s = u[0]->chgRow.ppValues[1]->ptr_char;
  EXPECT_STREQ(s, "xy");
  // 64-bit: the 8-byte slot points into the buffer; the record is unchanged.
  EXPECT_GE(s, blk.d.itsUpdBuf.update_p);
  EXPECT_LT(s, blk.d.itsUpdBuf.update_p + blk.d.itsUpdBuf.update_o);
  // The 8-byte pointers cannot fit in the packed 4-byte fields, so they are kept outside the
  // record, and unpacking must leave the bytes as written.
  EXPECT_EQ(blk.record(16), want);
}

TEST(RMUpdRecords, AnEmptyStringRowStillGivesTheKeyAndTheRowIndex) {
  Block blk;
  char a[] = "a", bb[] = "bb";
  char* names[2] = {a, bb};
  qz_value_t v0 = strv(""), v1 = u32v(9);
  qz_value_t* vals[2] = {&v0, &v1};
  qz_data_type_t types[2] = {QZ_CHAR_PTR, QZ_UINT32};
  qz_value_t key = strv("k1");
  // This record names its row by key value, the next one by row index 7 with no key.
  buildRowReqV1(&blk.d, 4, 1, names, vals, types, 2, nullptr, QZ_CHAR_PTR, &key);
  buildRowReqV1(&blk.d, 5, 1, names, vals, types, 2, nullptr, QZ_UNKNOWN, nullptr, 7);
  Bytes r = blk.record(16);
  uint32_t rowLen;
  // The row starts at offset 44 of the record: 16 for the header, 4 for empty options, then 8 for
  // the table head, 8 for two columns and 8 for the padded names.
  memcpy(&rowLen, &r[16 + 4 + 24], 4);
  EXPECT_EQ(rowLen, 4u + 8u + 4u);  // the empty string's estimate is 8, its packed length 4
  auto u = blk.unpack();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0]->type, 4);
  EXPECT_STREQ(u[0]->chgRow.ppValues[0]->ptr_char, "");
  EXPECT_EQ(u[0]->chgRow.ppValues[1]->val_uint32, 9u);
  // The key is unpacked as one more entry behind the columns, at index numValues. Code that walks
  // the row must stop at numValues or it takes the key for a column.
  EXPECT_EQ(u[0]->chgRow.pTypes[2], QZ_CHAR_PTR);
  EXPECT_STREQ(u[0]->chgRow.ppValues[u[0]->chgRow.numValues]->ptr_char, "k1");
  EXPECT_EQ(u[1]->type, 5);
  // A row index uses the same extra entry as a key does, and its type there is QZ_UINT32.
  EXPECT_EQ(u[1]->chgRow.pTypes[2], QZ_UINT32);
  EXPECT_EQ(u[1]->chgRow.pValues[2].val_uint32, 7u);
}

TEST(RMUpdRecords, ReplaceFileRecordsHoldTheContentRoundedToEight) {
  char path[] = "/tmp/rmupd_file.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  Block blk;
  RMUpdBufInfo* b = &blk.d.itsUpdBuf;
  buildRepFileReq(&blk.d, b, 3, path, nullptr);
  // Header 16, empty options 4, content length 4 and "hello" 5 make 29, rounded up to 32. The true
  // length 5 is stored, so the padding is not taken for content.
  EXPECT_EQ(blk.record(16).size(), 32u);
  std::ofstream(path, std::ios::trunc).flush();
  buildRepFileReq(&blk.d, b, 3, path, nullptr);
  // The second record starts at 16 + 32 = 48. With no content it is 16 + 4 + 4 = 24 bytes, already
  // a multiple of eight.
  EXPECT_EQ(blk.record(48).size(), 24u);
  EXPECT_EQ(blk.d.pItsUpdObj->number, 0u);  // a buffer given: nothing marked
  unlink(path);
  // The file is gone now, so the writer must fail without moving the offset; the two earlier
  // records then still unpack.
  uint32_t before = b->update_o;
  EXPECT_EQ(msgOfCall([&] { buildRepFileReq(&blk.d, b, 3, path, nullptr); }), 1);  // "open"
  EXPECT_EQ(b->update_o, before);
  auto u = blk.unpack();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0]->type, 1);
  EXPECT_EQ(u[0]->repFile.length, 5u);
  EXPECT_EQ(memcmp(u[0]->repFile.pData, "hello", 5), 0);
  EXPECT_EQ(u[1]->repFile.length, 0u);
}

TEST(RMUpdRecords, AVersionOneResourceChangeCarriesTheMarkerAndTheHandle) {
  // Protocol 1 gives the 8-byte header, so the first record is at offset 8.
  Block blk(1);
  qz_resource_handle_t rh{0x00020000, {{1, 2, 3, 4}}};
  // The middle attribute has type 0 and no value. It is skipped by the writer, so three attributes
  // go in and two come out, with ids 0 and 2.
  rm_attribute_value_t attrs[3] = {{0, QZ_CHAR_PTR, strv("r1")}, {1, 0, {}}, {2, QZ_INT32, u32v(42)}};
  qz_structured_data_t* opts =
      static_cast<qz_structured_data_t*>(calloc(1, sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t)));
  // The structure already includes one element, so the allocation above adds room for just one
  // more.
  opts->element_count = 2;
  opts->elements[0].data_type = QZ_UINT32;
  opts->elements[0].value = u32v(11);
  opts->elements[1].data_type = QZ_CHAR_PTR;
  opts->elements[1].value = strv("opt");
  buildResReqV1(&blk.d, 4, 2, &rh, attrs, 3, opts);
  Bytes r = blk.record(8);  // the 8-byte header at protocol 1
  uint32_t count;
  memcpy(&count, &r[16], 4);
  // The caller's two options plus two put in front by the writer, the marker and the resource
  // handle. Unpacking takes those two out again, which is why pOptions has two elements below.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(blk.d.pItsUpdObj->update_flag[2], 1);  // the resource table's slot
  rm_attribute_value_t clsAttrs[1] = {{1, QZ_CHAR_PTR, strv("note")}};
  // The 0x10000 bit in the id aims the change at the class itself instead of its resources, so
  // slot 1 is marked and not slot 2. A class needs no handle.
  buildResReqV1(&blk.d, 5, 2 | 0x10000, nullptr, clsAttrs, 1, nullptr);
  EXPECT_EQ(blk.d.pItsUpdObj->update_flag[1], 1);
  EXPECT_EQ(blk.d.pItsUpdObj->number, 2u);

  auto u = blk.unpack();
  ASSERT_EQ(u.size(), 2u);
  // Written as kind 4, the record comes back as 0x82 because of the marker; the class change
  // written as kind 5 comes back as 0x83.
  EXPECT_EQ(u[0]->type, 0x82);
  ASSERT_NE(u[0]->chgResource.pRH, nullptr);
  EXPECT_EQ(memcmp(u[0]->chgResource.pRH, &rh, 20), 0);
  ASSERT_NE(u[0]->pOptions, nullptr);
  ASSERT_EQ(u[0]->pOptions->element_count, 2u);
  EXPECT_EQ(u[0]->pOptions->elements[0].value.val_uint32, 11u);
  EXPECT_STREQ(u[0]->pOptions->elements[1].value.ptr_char, "opt");
  ASSERT_EQ(u[0]->chgResource.numAttrs, 2u);  // the attribute without a type is left out
  EXPECT_EQ(u[0]->chgResource.pAttrs[0].rm_attribute_id, 0);
  EXPECT_STREQ(u[0]->chgResource.pAttrs[0].rm_value.ptr_char, "r1");
  EXPECT_EQ(u[0]->chgResource.pAttrs[1].rm_attribute_id, 2);
  EXPECT_EQ(u[0]->chgResource.pAttrs[1].rm_value.val_int32, 42);
  EXPECT_EQ(u[1]->type, 0x83);
  EXPECT_STREQ(u[1]->chgClass.pClsName, "Kv.A");
  ASSERT_EQ(u[1]->chgClass.numAttrs, 1u);
  EXPECT_EQ(u[1]->chgClass.pAttrs[0].rm_attribute_id, 1);
  free(opts);

  // Writers refuse what they cannot address, leaving the buffer as it was.
  uint32_t before = blk.d.itsUpdBuf.update_o;
  // The class has three resource attributes, so id 7 names none of them.
  rm_attribute_value_t badId[1] = {{7, QZ_INT32, u32v(1)}};
  EXPECT_EQ(msgOfCall([&] { buildResReqV1(&blk.d, 3, 2, &rh, badId, 1, nullptr); }), 36);
  EXPECT_EQ(msgOfCall([&] { buildResReqV1(&blk.d, 3, 1, &rh, attrs, 1, nullptr); }), 36);  // a table
  // The reverse mismatch: object 2 is a class, and a row request needs a table. The call after it
  // names object 9, which is not in the block at all.
  EXPECT_EQ(msgOfCall([&] { buildRowReqV1(&blk.d, 3, 2, nullptr, nullptr, nullptr, 0, nullptr); }), 36);
  EXPECT_EQ(msgOfCall([&] { buildResReqV3(&blk.d, 10, 9, &rh, attrs, 1, nullptr); }), 36);
  EXPECT_EQ(blk.d.itsUpdBuf.update_o, before);
}

// A record laid out by hand: header, options, payload.
Bytes handRecord(uint32_t kind, uint32_t id, const Bytes& options, const Bytes& payload) {
  Bytes r;
  // The length covers the 16-byte header, the options and the payload. Nothing is padded here, so
  // callers pass parts that are already multiples of four.
  put32(r, uint32_t(16 + options.size() + payload.size()));
  put32(r, kind);
  put32(r, id);
  put32(r, uint32_t(options.size()));
  r.insert(r.end(), options.begin(), options.end());
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}
// A local-order buffer of records, in an allocation of exactly its size.
struct Buffer {
  char* p = nullptr;
  uint32_t len = 0;
  explicit Buffer(const std::vector<Bytes>& records) {
    Bytes b(16, 0);
    // The records follow the 16 zero bytes kept for the header without gaps, as the reader steps
    // from one to the next by their lengths.
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    len = uint32_t(b.size());
    auto* h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.data());
    // Both lengths must equal the real size, so that a refusal in a test comes from the record
    // under test and not from the header.
    h->length = h->len_v2 = len;
    h->version = 3;
    h->content_flags = kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0;
    p = static_cast<char*>(malloc(len));
    memcpy(p, b.data(), len);
  }
  ~Buffer() { free(p); }
};

// The 8-byte header form keeps a versions record's count at offset 24; the
// word at 28 is a peer's padding and may hold anything.
TEST(RMUpdRecords, AVersionOneVersionsRecordIsCountedWhereItsFormPutsIt) {
  Bytes payload(8, 0);                  // global version
  put32(payload, 1);                    // count
  put32(payload, 0xFFFFFFFF);           // padding
  put32(payload, 2);                    // object id
  put32(payload, 0);
  payload.resize(payload.size() + 8, 0);  // version
  Bytes rec;
  // 16 + 32 = 48 bytes, and 56 with the 8-byte header. Taking the padding for the count would
  // claim 0xFFFFFFFF entries in a buffer with room for one.
  put32(rec, uint32_t(16 + payload.size()));
  put32(rec, 7);
  put32(rec, 0);
  put32(rec, 0);
  rec.insert(rec.end(), payload.begin(), payload.end());
  Bytes b(8, 0);
  b.insert(b.end(), rec.begin(), rec.end());
  auto* h = reinterpret_cast<kelvo_rmf::RMExtHdrV1*>(b.data());
  h->length = uint32_t(b.size());
  h->version = 1;
  h->content_flags = kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0;
  EXPECT_EQ(msgOfCall([&] { unpackBuffer(nullptr, b.data(), uint32_t(b.size())); }), 0);
}

TEST(RMUpdRecords, MarkerRecordsOfTheWrongKindOrTargetAreRefused) {
  Bytes marker;
  // The element count: the marker is the first element and the target the second. Here the target
  // is a handle, so the options are 4 + 8 + 4 + 20 = 36 bytes.
  put32(marker, 2);
  put32(marker, QZ_UINT32);
  put32(marker, 0x80808080);
  Bytes handleTarget = marker;
  put32(handleTarget, QZ_RSRC_HANDLE_PTR);
  handleTarget.resize(handleTarget.size() + 20, 0);
  Bytes filePayload;
  put32(filePayload, 0);
  // A table head of zeros: no columns and no rows.
  Bytes emptyTable(8, 0);
  Bytes emptyRow = emptyTable;
  // A row without values still has its length word, which counts itself and is therefore 4.
  put32(emptyRow, 4);
  struct Case {
    const char* what;
    Bytes record;
    int msg;
  } cases[] = {
      {"marker on a file record", handRecord(1, 3, handleTarget, filePayload), 65},
      {"class id with a handle target", handRecord(3, 2 | 0x10000, handleTarget, emptyRow), 65},
      {"marker on a replace-table record", handRecord(2, 2, handleTarget, emptyTable), 65},
      {"handle target on a new resource", handRecord(3, 2, handleTarget, emptyRow), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new block for each case, so that an update left by an earlier case cannot be mistaken for
    // one of this buffer.
    Block blk;
    Buffer b({c.record});
    EXPECT_EQ(msgOfCall([&] { unpackBuffer(&blk.d, b.p, b.len); }), c.msg);
    if (c.msg == 0) {
      ASSERT_NE(blk.d.pItsUnpkdUpdHead, nullptr);
      EXPECT_EQ(blk.d.pItsUnpkdUpdHead->type, 0x80);
    } else {
      // A refused buffer must add nothing to the list, or a caller could apply part of it.
      EXPECT_EQ(blk.d.pItsUnpkdUpdHead, nullptr);
    }
  }
}

TEST(RMUpdRecords, UnpackingTwiceGivesTheSameKindsAndNullValuesReadAsEmpty) {
  Block blk;
  qz_resource_handle_t rh{0x00020000, {{5, 6, 7, 8}}};
  qz_value_t none;
  none.val_uint64 = 0;
  // The class has three resource attributes, but ids 3 and 4 are accepted here: unlike
  // buildResReqV1 above, buildResReqV3 takes ids beyond the class definition.
  rm_attribute_value_t nulls[5] = {{0, QZ_CHAR_PTR, none},
                                   {1, QZ_BINARY_PTR, none},
                                   {2, QZ_INT32_ARRAY, none},
                                   {3, QZ_SD_PTR, none},
                                   {4, QZ_RSRC_HANDLE_PTR, none}};
  buildResReqV3(&blk.d, 10, 2, &rh, nulls, 5, nullptr);
  buildResReqV3(&blk.d, 11, 2 | 0x10000, nullptr, nulls, 1, nullptr);
  // A replace-table record of the class, and a delete-resource record.
  Bytes opts0;
  put32(opts0, 0);
  Bytes rep = handRecord(2, 2, opts0, Bytes(8, 0));
  Bytes del = handRecord(9, 2, opts0, Bytes(reinterpret_cast<unsigned char*>(&rh), reinterpret_cast<unsigned char*>(&rh) + 20));
  // The position is kept as an offset because getSpace may move the buffer; update_p is read again
  // after the call.
  uint32_t at = blk.d.itsUpdBuf.update_o;
  getSpace(&blk.d.itsUpdBuf, uint32_t(rep.size() + del.size()));
  memcpy(blk.d.itsUpdBuf.update_p + at, rep.data(), rep.size());
  memcpy(blk.d.itsUpdBuf.update_p + at + rep.size(), del.data(), del.size());
  // getSpace reserves room without counting it as used, so the offset is advanced by hand once
  // both records, 28 and 40 bytes, are in place.
  blk.d.itsUpdBuf.update_o += uint32_t(rep.size() + del.size());

  // The second pass reads the same bytes again. It would fail if the first had rewritten a kind or
  // stored a pointer in the buffer.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto u = blk.unpack();
    ASSERT_EQ(u.size(), 4u);
    EXPECT_EQ(u[0]->type, 10);
    EXPECT_EQ(u[1]->type, 11);
    // A replace-table record of kind 2 that names a class is reported as 0x84, while kinds 9, 10
    // and 11 keep their numbers.
    EXPECT_EQ(u[2]->type, 0x84);
    EXPECT_EQ(u[3]->type, 9);
    EXPECT_EQ(memcmp(u[3]->delResource.pRH, &rh, 20), 0);
    EXPECT_EQ(memcmp(u[0]->chgResource.pRH, &rh, 20), 0);
    ASSERT_EQ(u[0]->chgResource.numAttrs, 5u);
    const rm_attribute_value_t* a = u[0]->chgResource.pAttrs;
    // A null pointer comes back as an empty value of its type, so a reader can follow the pointer
    // without a check. For a handle it is the library's invalid handle.
    EXPECT_STREQ(a[0].rm_value.ptr_char, "");
    EXPECT_EQ(a[1].rm_value.ptr_binary->length, 0u);
    EXPECT_EQ(a[2].rm_value.ptr_array->element_count, 0u);
    EXPECT_EQ(a[3].rm_value.ptr_sd->element_count, 0u);
    EXPECT_EQ(memcmp(a[4].rm_value.ptr_rsrc_handle, cu_ptr_invld_rsrc_hndl_1, 20), 0);
    blk.dropUnpacked();
  }
}

// Every type packed and read back, structured data and arrays included.
TEST(RMUpdRecords, EveryTypeRoundTripsThroughAChangeResourceRecord) {
  Block blk;
  alignas(8) unsigned char binBytes[4 + 5];
  // A binary value is a length word followed directly by its data, so it is built in one byte
  // array, aligned for the structure laid over it.
  uint32_t five = 5;
  memcpy(binBytes, &five, 4);
  memcpy(binBytes + 4, "\x01\x02\x03\x04\x05", 5);
  auto* bin = reinterpret_cast<qz_binary_t*>(binBytes);
  qz_resource_handle_t rh{0x00030000, {{9, 8, 7, 6}}};
  auto mkArray = [](std::vector<qz_value_t> v) {
    // The caller owns the array and frees it at the end of the test. Elements are copied as slots
    // only, so strings and structures they point to are shared, not duplicated.
    auto* a = static_cast<qz_array_t*>(calloc(1, sizeof(qz_array_t) + v.size() * sizeof(qz_value_t)));
    a->element_count = uint32_t(v.size());
    for (size_t i = 0; i < v.size(); ++i) a->elements[i] = v[i];
    return a;
  };
  qz_value_t i64, f64, bv, hv, neg;
  i64.val_int64 = -0x123456789ll;
  f64.val_float64 = 2.5;
  bv.ptr_binary = bin;
  hv.ptr_rsrc_handle = &rh;
  neg.val_uint64 = 0;
  neg.val_int32 = -3;
  qz_array_t* a32 = mkArray({u32v(1), neg});
  qz_array_t* a64 = mkArray({i64});
  // The null in the middle has to come back as an empty string in its own place, so that the
  // elements behind it keep their index.
  qz_array_t* aStr = mkArray({strv("one"), strv(nullptr), strv("three!")});
  qz_array_t* aBin = mkArray({bv, strv(nullptr)});
  qz_array_t* aHnd = mkArray({hv});
  auto* sd = static_cast<qz_structured_data_t*>(calloc(1, sizeof(qz_structured_data_t) + 2 * sizeof(qz_sd_element_t)));
  sd->element_count = 3;
  sd->elements[0] = {QZ_CHAR_PTR, 0, strv("in sd")};
  // The negative number is stored as unsigned and read back as signed below, which checks that all
  // 64 bits survive.
  sd->elements[1] = {QZ_UINT64, 0, i64};
  qz_value_t av;
  av.ptr_array = a32;
  sd->elements[2] = {QZ_INT32_ARRAY, 0, av};
  qz_value_t sdv;
  sdv.ptr_sd = sd;
  // The same structure serves as an attribute, as an array element and as the options. It is
  // packed anew for each use but must be freed just once.
  qz_array_t* aSd = mkArray({sdv});
  auto arr = [](qz_array_t* a) {
    qz_value_t v;
    v.ptr_array = a;
    return v;
  };
  rm_attribute_value_t attrs[] = {
      {0, QZ_INT32, neg},           {1, QZ_INT64, i64},           {2, QZ_FLOAT64, f64},
      {3, QZ_CHAR_PTR, strv("abc")}, {4, QZ_BINARY_PTR, bv},        {5, QZ_RSRC_HANDLE_PTR, hv},
      {6, QZ_SD_PTR, sdv},          {7, QZ_INT32_ARRAY, arr(a32)}, {8, QZ_INT64_ARRAY, arr(a64)},
      {9, QZ_CHAR_PTR_ARRAY, arr(aStr)}, {10, QZ_BINARY_PTR_ARRAY, arr(aBin)},
      {11, QZ_RSRC_HANDLE_PTR_ARRAY, arr(aHnd)}, {12, QZ_SD_PTR_ARRAY, arr(aSd)}};
  uint32_t n = sizeof attrs / sizeof attrs[0];
  buildResReqV3(&blk.d, 8, 2, &rh, attrs, n, sd);
  // Taken before unpacking, to be compared afterwards.
  Bytes first = blk.record(16);
  auto u = blk.unpack();
  ASSERT_EQ(u.size(), 1u);
  ASSERT_EQ(u[0]->chgResource.numAttrs, n);
  const rm_attribute_value_t* g = u[0]->chgResource.pAttrs;
  EXPECT_EQ(g[0].rm_value.val_int32, -3);
  EXPECT_EQ(g[1].rm_value.val_int64, -0x123456789ll);
  EXPECT_EQ(g[2].rm_value.val_float64, 2.5);
  EXPECT_STREQ(g[3].rm_value.ptr_char, "abc");
  EXPECT_EQ(g[4].rm_value.ptr_binary->length, 5u);
  EXPECT_EQ(memcmp(g[4].rm_value.ptr_binary->data, bin->data, 5), 0);
  EXPECT_EQ(memcmp(g[5].rm_value.ptr_rsrc_handle, &rh, 20), 0);
  const qz_structured_data_t* gs = g[6].rm_value.ptr_sd;
  ASSERT_EQ(gs->element_count, 3u);
  EXPECT_STREQ(gs->elements[0].value.ptr_char, "in sd");
  EXPECT_EQ(gs->elements[1].value.val_int64, -0x123456789ll);
  EXPECT_EQ(gs->elements[2].value.ptr_array->elements[1].val_int32, -3);
  EXPECT_EQ(g[7].rm_value.ptr_array->element_count, 2u);
  EXPECT_EQ(g[8].rm_value.ptr_array->elements[0].val_int64, -0x123456789ll);
  const qz_array_t* gStr = g[9].rm_value.ptr_array;
  ASSERT_EQ(gStr->element_count, 3u);
  EXPECT_STREQ(gStr->elements[0].ptr_char, "one");
  EXPECT_STREQ(gStr->elements[1].ptr_char, "");
  EXPECT_STREQ(gStr->elements[2].ptr_char, "three!");
  EXPECT_EQ(g[10].rm_value.ptr_array->elements[0].ptr_binary->length, 5u);
  EXPECT_EQ(g[10].rm_value.ptr_array->elements[1].ptr_binary->length, 0u);
  EXPECT_EQ(memcmp(g[11].rm_value.ptr_array->elements[0].ptr_rsrc_handle, &rh, 20), 0);
  EXPECT_STREQ(g[12].rm_value.ptr_array->elements[0].ptr_sd->elements[0].value.ptr_char, "in sd");
  ASSERT_NE(u[0]->pOptions, nullptr);
  EXPECT_EQ(u[0]->pOptions->element_count, 3u);
  EXPECT_EQ(blk.record(16), first);  // reading changes no byte
  // The estimates cover what was packed: every length field steps exactly.
  EXPECT_EQ(sizeAttrs(attrs, n) + 24, [&] {
    uint32_t len;
    // The row length lies behind the header, the options, the 4-byte head and 4 bytes per
    // attribute. It counts its own 4 bytes and the 20-byte handle, which is the 24 added to the
    // estimate.
    memcpy(&len, &first[16 + u[0]->pUpdHdr->len_sd + 4 + 4 * n], 4);
    return len;
  }());
  for (qz_array_t* a : {a32, a64, aStr, aBin, aHnd, aSd}) free(a);
  free(sd);
}

TEST(RMUpdRecords, TablesPastTheSixteenBitLimitsAreRefusedNotCut) {
  Block blk;
  uint32_t before = blk.d.itsUpdBuf.update_o;
  // One more than a 16-bit count can hold; cut to 16 bits it would become 0. All names point to
  // the same text, as only their number matters here.
  std::vector<char*> names(65536);
  char c[] = "c";
  for (auto& p : names) p = c;
  std::vector<qz_value_t> v(65536, u32v(0));
  std::vector<qz_value_t*> pv(65536);
  for (size_t i = 0; i < v.size(); ++i) pv[i] = &v[i];
  std::vector<qz_data_type_t> t(65536, QZ_UINT32);
  EXPECT_EQ(msgOfCall([&] { buildRowReqV1(&blk.d, 3, 1, names.data(), pv.data(), t.data(), 65536, nullptr); }), 65);
  // Here the count is fine but the name is too long for 16 bits: 70000 would be cut to 4464.
  std::string longName(70000, 'n');
  char* one[1] = {&longName[0]};
  EXPECT_EQ(msgOfCall([&] { buildRowReqV1(&blk.d, 3, 1, one, pv.data(), t.data(), 1, nullptr); }), 65);
  std::vector<rm_attribute_value_t> attrs(65536, rm_attribute_value_t{0, QZ_UINT32, u32v(1)});
  qz_resource_handle_t rh{};
  EXPECT_EQ(msgOfCall([&] { buildResReqV3(&blk.d, 10, 2, &rh, attrs.data(), 65536, nullptr); }), 65);
  // The id has the same limit as the counts. The success case at the end starts from the second
  // entry to leave this one out, which also makes the count 65535, the largest that fits.
  attrs[0].rm_attribute_id = 70000;
  EXPECT_EQ(msgOfCall([&] { buildResReqV3(&blk.d, 10, 2, &rh, attrs.data(), 1, nullptr); }), 65);
  EXPECT_EQ(blk.d.itsUpdBuf.update_o, before);
  // A refused request must not mark its slot either, or an object would count as changed with no
  // record for it.
  EXPECT_EQ(blk.d.pItsUpdObj->number, 0u);
  // Just inside the limits is written.
  EXPECT_EQ(msgOfCall([&] { buildResReqV3(&blk.d, 10, 2, &rh, attrs.data() + 1, 65535, nullptr); }), 0);
}

TEST(RMUpdRecords, ReplaceTableAndReplaceClassRecordsFromRegistryTables) {
  char dir[] = "/tmp/rmupd_tree.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RMTraceInit();
  {
    // The inner scope ends the tree before tracing is shut down and the directory is removed.
    kelvo_rmf::RMTree tree(dir);
    kelvo_rmf::RMColumn_t cols[3] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                                     {"Count", QZ_INT32, SR_STANDARD, nullptr, 0, nullptr},
                                     {"Extra", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
    kelvo_rmf::RMTable* t = tree.createLocalTable("/T", cols, 3);
    kelvo_rmf::RMTable* r = tree.createLocalTable("/Kv/A/Resources", cols, 3);
    // The class and the table get other type values than the defaults, 0xfe and 0xfd, and must be
    // accepted like those.
    Block blk(3, 0xfe);
    blk.objs[0].type = 0xfd;
    RMUpdBufInfo* b = &blk.d.itsUpdBuf;
    buildRepTableReq(&blk.d, b, 1, "/T", &tree, nullptr);  // empty
    Bytes rec = blk.record(16);
    uint16_t rows;
    // The row count is the second 16-bit number of the table head, at offset 22 behind the header
    // and the empty options.
    memcpy(&rows, &rec[20 + 2], 2);
    EXPECT_EQ(rows, 0);
    // The names need 5 + 6 + 6 = 17 bytes and are padded to 20, the three columns take 4 bytes
    // each, and the record has 60 in all.
    EXPECT_EQ(rec.size(), 16u + 4 + 8 + 12 + 20);  // "Name\0Count\0Extra\0" takes 20
    // 16 + 60 = 76, which is also where the class record will start.
    uint32_t before = b->update_o;
    // For an object that is not in the block these two writers return without an exception and
    // write nothing, unlike the row and resource writers, which refuse with 36.
    buildRepTableReq(&blk.d, b, 9, "/T", &tree, nullptr);  // no such object
    buildRepClassReq(&blk.d, b, 9, &tree, nullptr);
    EXPECT_EQ(b->update_o, before);

    qz_value_t n = strv("r1"), c = u32v(3), x = strv("skip");
    r->addRowV(3, "Name", &n, int(QZ_CHAR_PTR), "Count", &c, int(QZ_INT32), "Extra", &x, int(QZ_CHAR_PTR));
    buildRepClassReq(&blk.d, b, 2, &tree, nullptr);
    Bytes cls = blk.record(before);
    uint16_t hdr[2];
    memcpy(hdr, &cls[20], 4);
    EXPECT_EQ(hdr[0], 1);  // one row
    EXPECT_EQ(hdr[1], 2);  // "Extra" is no attribute of the class
    uint16_t a[4];
    memcpy(a, &cls[24], 8);
    // Pairs of attribute id and type take the place of column names. Id 1 is missing because the
    // table has no "ResourceHandle" column.
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], QZ_CHAR_PTR);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[3], QZ_INT32);
    uint32_t rowLen;
    // The row begins at 16 + 4 + 4 + 2 * 4 = 32. The value of "Extra" is not in it: 4 for the
    // length, 8 for "r1" and 4 for the number.
    memcpy(&rowLen, &cls[32], 4);
    EXPECT_EQ(rowLen, 4u + 8 + 4);
    EXPECT_EQ(cls.size(), 32u + rowLen);
    // Run only to set the header lengths, which the check compares with the buffer size.
    blk.bytes();
    EXPECT_NO_THROW(checkUpdBuffer(b->update_p, b->update_o));
    tree.closeTable(t);
    tree.closeTable(r);
  }
  RMTraceTerm();
  std::filesystem::remove_all(dir);
}

// A buffer of every kind, damaged byte by byte and cut short: refused or
// read, never read outside (the sanitizer watches the exact allocation).
TEST(RMUpdRecords, DamagedAndTruncatedBuffersAreRefusedWithoutAReadOutside) {
  Block blk;
  char a[] = "a", bb[] = "bb";
  char* names[2] = {a, bb};
  qz_value_t v0 = u32v(5), v1 = strv("xy");
  qz_value_t* vals[2] = {&v0, &v1};
  qz_data_type_t types[2] = {QZ_UINT32, QZ_CHAR_PTR};
  qz_resource_handle_t rh{0x00020000, {{1, 2, 3, 4}}};
  auto* arr = static_cast<qz_array_t*>(calloc(1, sizeof(qz_array_t) + sizeof(qz_value_t)));
  arr->element_count = 2;
  arr->elements[0] = strv("e0");
  arr->elements[1] = strv("e1");
  qz_value_t av;
  av.ptr_array = arr;
  rm_attribute_value_t attrs[3] = {{0, QZ_CHAR_PTR, strv("r1")}, {1, QZ_CHAR_PTR_ARRAY, av}, {2, QZ_INT32, u32v(4)}};
  qz_value_t key = strv("k");
  // The buffer mixes records of the older and the newer form, with a key, options holding a
  // marker, and an array of strings, so the damage below reaches many different length and count
  // fields.
  buildRowReqV1(&blk.d, 4, 1, names, vals, types, 2, nullptr, QZ_CHAR_PTR, &key);
  buildResReqV1(&blk.d, 3, 2, &rh, attrs, 3, nullptr);
  buildResReqV3(&blk.d, 10, 2, &rh, attrs, 3, nullptr);
  buildResReqV3(&blk.d, 11, 2 | 0x10000, nullptr, attrs, 1, nullptr);
  free(arr);
  Bytes good = blk.bytes();
  blk.d.itsUpdBuf.update_v = 3;

  // The copy has exactly the given size, so a read one byte too far is caught by the sanitizer. A
  // refusal with 65 is accepted, a normal return too; any other error fails the test.
  auto attempt = [&](const Bytes& img, uint32_t len) {
    char* p = static_cast<char*>(malloc(len == 0 ? 1 : len));
    memcpy(p, img.data(), len);
    Block reader;
    try {
      unpackBuffer(&reader.d, p, len);
    } catch (const kelvo_base::CErrorException& e) {
      EXPECT_EQ(msgOf(e), 65);
    }
    try {
      // Tried even when unpacking refused the buffer, since the conversion has to check the bounds
      // on its own.
      swapUpdByteOrder(nullptr, p, len);
    } catch (const kelvo_base::CErrorException& e) {
      EXPECT_EQ(msgOf(e), 65);
    }
    free(p);
  };
  // Cut short: the header still claims the whole length.
  for (uint32_t len = 0; len < good.size(); ++len) attempt(good, len);
  // Cut short with the header agreeing.
  for (uint32_t len = 16; len < good.size(); ++len) {
    // With both lengths matching the cut, the header no longer gives the damage away and the
    // checks on the records themselves have to find it. The loop starts at 16, so both length
    // fields exist.
    Bytes b(good.begin(), good.begin() + len);
    uint32_t l = len;
    memcpy(&b[0], &l, 4);
    memcpy(&b[8], &l, 4);
    attempt(b, len);
  }
  // Every byte changed.
  for (size_t i = 0; i < good.size(); ++i)
    for (unsigned char x : {0x01, 0x80, 0xff}) {
      Bytes b = good;
      // One bit, the top bit or the whole byte is flipped. At offset 4 the value 0x80 turns over
      // the byte order mark, so the same bytes are then read as a buffer of the other order.
      b[i] ^= x;
      attempt(b, uint32_t(b.size()));
    }
}

}  // namespace
