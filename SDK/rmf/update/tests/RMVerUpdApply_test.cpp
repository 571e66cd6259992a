// Apply, commit and abort of the resource and class update kinds through
// a class control point against the fake RMC daemon: rows of the class and
// resource tables, control points made at commit from their required
// attributes, the class and resource hooks, both record forms, and the
// merge of a replaced class. Runs in a private /var/qz.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "update/RMVerUpdApply.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

struct Hooked;

// A resource control point that logs its hooks.
struct LoggedRcp : RMRcp {
  LoggedRcp(qz_resource_handle_t* h, RMRccp* c, rm_attribute_value_t* v, unsigned n, Log* l)
      : RMRcp(h, c, v, n), log(l) {}
  // The attribute count goes into the log, so a change recorded with two attributes has to show as
  // "chg applied 2" and the test sees that none was lost on the way.
  void chgResourceApplied(rm_attribute_value_t*, unsigned int n, qz_structured_data_t*) override {
    log->add("chg applied " + std::to_string(n));
  }
  void chgResourceCommitted(rm_attribute_value_t*, unsigned int n, qz_structured_data_t*) override {
    log->add("chg committed " + std::to_string(n));
  }
  void chgResourceAborted(rm_attribute_value_t*, unsigned int n, qz_structured_data_t*) override {
    log->add("chg aborted " + std::to_string(n));
  }
  // Borrowed from the Hooked that created this object. Both write into one Log, so joined() shows
  // class and resource hooks in the order they ran.
  Log* log;
};

// A class control point that logs its hooks and the control points made.
struct Hooked : RMRccp {
  Hooked(RMClassDef* d, RMRmcp* r) : RMRccp(d, r, 0) {}
  // Logs the attribute count and the value of attribute 2, so a test can tell where the attributes
  // came from. A record without Variety gives "create 1 variety 3", the value taken from the row;
  // a record with all of them gives "create 4 variety 4".
  RMRcp* createRCP(qz_resource_handle_t* h, rm_attribute_value_t* v, unsigned int n) override {
    std::string s = "create " + std::to_string(n);
    for (unsigned i = 0; i < n; ++i)
      if (v[i].rm_attribute_id == 2) s += " variety " + std::to_string(v[i].rm_value.val_uint32);
    log.add(s);
    // Thrown after the log entry is written, so a failed creation still shows that it was tried.
    if (failCreate) throw std::runtime_error("create");
    return new LoggedRcp(h, this, v, n, &log);
  }
  void newResourceApplied(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) override {
    log.add("new applied");
  }
  void newResourceCommitted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int,
                            qz_structured_data_t*) override {
    log.add("new committed");
  }
  void newResourceAborted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) override {
    log.add("new aborted");
  }
  void delResourceApplied(qz_resource_handle_t*, qz_structured_data_t*) override { log.add("del applied"); }
  void delResourceCommitted(qz_resource_handle_t*, qz_structured_data_t*) override { log.add("del committed"); }
  void delResourceAborted(qz_resource_handle_t*, qz_structured_data_t*) override { log.add("del aborted"); }
  void chgClassApplied(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) override {
    log.add("class applied");
  }
  void chgClassCommitted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) override {
    log.add("class committed");
  }
  void chgClassAborted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) override {
    log.add("class aborted");
  }
  Log log;
  // Stays off for the commit cases and is switched on for one resource after them, then off again
  // before the refused buffers.
  bool failCreate = false;
};

// The same ids mean different columns by table. In a resource 1 is Name, 2 is Variety and 3 is
// Count; in the class 0 is Variety and 1 is Level. The data type set here is what gets checked
// against the column.
rm_attribute_value_t u32(int id, uint32_t v) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}
// Keeps the pointer, not a copy, so the string has to live until the value is recorded. The string
// literals passed in do.
rm_attribute_value_t str(int id, const char* s) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_CHAR_PTR;
  a.rm_value.ptr_char = const_cast<char*>(s);
  return a;
}
// Attribute 0 of a resource is its handle. The value points at the caller's handle, which must
// stay alive while the attribute array is in use.
rm_attribute_value_t rh(qz_resource_handle_t* h) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = 0;
  a.rm_data_type = QZ_RSRC_HANDLE_PTR;
  a.rm_value.ptr_rsrc_handle = h;
  return a;
}

// The resource table as "id4:name:variety:count" in handle order.
std::string resources(kelvo_rmf::RMBaseTable* t) {
  // The row count is read once for the whole loop, and the metadata goes back through freeMetadata
  // below.
  kelvo_rmf::RMTableMetadata* m = t->getMetadata(0);
  std::vector<std::string> out;
  for (int32_t i = 0; i < m->number_of_rows; ++i) {
    qz_value_t h{}, n{}, v{}, c{};
    t->getFieldByIndex(i, "ResourceHandle", &h);
    t->getFieldByIndex(i, "Name", &n);
    t->getFieldByIndex(i, "Variety", &v);
    t->getFieldByIndex(i, "Count", &c);
    // The last word of the id is the number that handle() was given, so handle(2) shows as
    // "2:...". Handle and name arrive as separate heap copies and are freed after use; the two
    // numbers sit in the value itself.
    out.push_back(std::to_string(h.ptr_rsrc_handle->qz_id.qz_id[3]) + ":" + n.ptr_char + ":" +
                  std::to_string(v.val_uint32) + ":" + std::to_string(c.val_uint32));
    free(h.ptr_rsrc_handle);
    free(n.ptr_char);
  }
  t->freeMetadata(m);
  // Sorted as text, so row order in the table does not matter. This equals handle order only for
  // one-digit ids: "10:" would come before "2:".
  std::sort(out.begin(), out.end());
  std::string s;
  for (auto& r : out) s += (s.empty() ? "" : ",") + r;
  return s;
}

// Reads row 0 alone, as the class's attributes are kept in one row. The result is "Variety:Level",
// for example "1:7".
std::string classRow(kelvo_rmf::RMBaseTable* t) {
  qz_value_t v{}, l{};
  t->getFieldByIndex(0, "Variety", &v);
  t->getFieldByIndex(0, "Level", &l);
  return std::to_string(v.val_uint32) + ":" + std::to_string(l.val_uint32);
}

std::string joined(Log& log) {
  std::string s;
  for (auto& l : log.lines) s += (s.empty() ? "" : "|") + l;
  // Emptied on reading, so each check sees just the hooks that ran since the one before.
  log.lines.clear();
  return s;
}

// Records through f, hands the buffer out and applies it.
template <typename F>
std::vector<char> recordAndApply(RMVerUpd* vu, F f) {
  f();
  void* buf;
  unsigned int len;
  vu->getUpdates(&buf, &len);
  // Copied before clearUpdates, because the buffer handed out belongs to the update object. The
  // copy is returned so that the caller can commit with the same bytes.
  std::vector<char> copy(static_cast<char*>(buf), static_cast<char*>(buf) + len);
  vu->clearUpdates();
  vu->applyUpdates(copy.data());
  return copy;
}

class ApplyKinds : public Live, public ::testing::WithParamInterface<uint32_t> {};

// The cases build on one another: each starts from the rows the one before committed, so they
// cannot be reordered or dropped singly. For that reason afterAbort of a case equals afterCommit
// of the case ahead of it.
TEST_P(ApplyKinds, EachResourceAndClassKindAppliesCommitsAndAborts) {
  RMClassDef d = classDef();
  Hooked rccp(&d, start());
  RMVerUpd* vu = rccp.getVerUpd();
  ASSERT_NE(vu, nullptr);
  vu->setKELVOActiveVersion(GetParam());
  const uint32_t id = rccp.getObjectId();
  kelvo_rmf::RMBaseTable* res = rccp.getResourceTable();
  kelvo_rmf::RMBaseTable* cls = rccp.getClassTable();
  qz_resource_handle_t h1 = handle(1), h2 = handle(2);

  // Every case is recorded twice, first to be applied and aborted, then to be applied and
  // committed. The logs list the hooks of both phases, joined by "|".
  struct Case {
    const char* what;
    std::function<void()> record;
    const char* afterAbort;       // resources after apply and abort
    const char* abortLog;
    const char* afterCommit;      // resources after apply and commit
    const char* commitLog;
  };
  // With attribute 2 left out the row still gets Variety 3, and the control point is then created
  // from that one value instead of the three recorded ones.
  rm_attribute_value_t new1[] = {rh(&h1), str(1, "one"), u32(3, 10)};  // Variety missing
  rm_attribute_value_t new2[] = {rh(&h2), str(1, "two"), u32(2, 4), u32(3, 20)};
  rm_attribute_value_t chg[] = {u32(3, 11), u32(1, 0)};
  // Replaces the placeholder number by the new name. Count comes ahead of Name in this record, so
  // the expected "1:uno:3:11" also shows that values find their columns by id and not by position.
  chg[1] = str(1, "uno");
  rm_attribute_value_t clsChg[] = {u32(1, 7)};
  std::vector<Case> cases = {
      {"new resource, a required value read from the row",
       [&] { vu->addResource(id, &h1, new1, 3, nullptr); }, "", "new applied|new aborted", "1:one:3:10",
       "new applied|create 1 variety 3|new committed"},
      {"new resource with every required value", [&] { vu->addResource(id, &h2, new2, 4, nullptr); },
       "1:one:3:10", "new applied|new aborted", "1:one:3:10,2:two:4:20",
       "new applied|create 4 variety 4|new committed"},
      {"change resource", [&] { vu->chgResource(id, &h1, chg, 2, nullptr); }, "1:one:3:10,2:two:4:20",
       "chg applied 2|chg aborted 2", "1:uno:3:11,2:two:4:20", "chg applied 2|chg committed 2"},
      {"change class", [&] { vu->chgClass(id, clsChg, 1, nullptr); }, "1:uno:3:11,2:two:4:20",
       "class applied|class aborted", "1:uno:3:11,2:two:4:20", "class applied|class committed"},
      {"delete resource", [&] { vu->delResource(id, &h2, nullptr); }, "1:uno:3:11,2:two:4:20",
       "del applied|del aborted", "1:uno:3:11", "del applied|del committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string classBefore = classRow(cls);
    std::vector<char> buf = recordAndApply(vu, c.record);
    // Read while the update is applied but not yet committed. The abort must leave this version as
    // it is, and the commit further down has to go past it.
    uint64_t committedBefore = 0, after = 0;
    vu->getCommittedVersion(&committedBefore);
    vu->abortUpdates();
    EXPECT_EQ(resources(res), c.afterAbort);
    EXPECT_EQ(classRow(cls), classBefore);
    EXPECT_EQ(joined(rccp.log), c.abortLog);
    vu->getCommittedVersion(&after);
    EXPECT_EQ(after, committedBefore);

    // Recorded anew, since the first recording was cleared after its hand-out.
    buf = recordAndApply(vu, c.record);
    vu->commitUpdates(buf.data());
    EXPECT_EQ(resources(res), c.afterCommit);
    EXPECT_EQ(joined(rccp.log), c.commitLog);
    vu->getCommittedVersion(&after);
    EXPECT_GT(after, committedBefore);
  }
  // Level was set to 7 by the class case; Variety, which that record did not name, keeps its 1.
  EXPECT_EQ(classRow(cls), "1:7");
  EXPECT_NE(rccp.findRcpByHandle(&h1), nullptr);
  EXPECT_EQ(rccp.findRcpByHandle(&h2), nullptr);  // deleted at commit

  // A failing control point creation is ignored, and so is its hook.
  rccp.failCreate = true;
  qz_resource_handle_t h3 = handle(3);
  rm_attribute_value_t new3[] = {rh(&h3), str(1, "three"), u32(2, 5), u32(3, 30)};
  vu->addResource(id, &h3, new3, 4, nullptr);
  vu->doUpdates(nullptr);
  // There is no "new committed" here, unlike in the earlier commits of new resources: without a
  // control point that hook is left out. The row itself is committed all the same.
  EXPECT_EQ(joined(rccp.log), "new applied|create 4 variety 5");
  EXPECT_EQ(resources(res), "1:uno:3:11,3:three:5:30");

  // A value whose type is not its column's is refused before any record of
  // the buffer is applied, the good one before it included.
  rccp.failCreate = false;
  qz_resource_handle_t h4 = handle(4);
  // A record that fits its columns and goes first in each bad buffer. If records were applied
  // while the buffer was still being checked, row 4 or a "new applied" entry would show up.
  rm_attribute_value_t new4[] = {rh(&h4), str(1, "four"), u32(2, 6), u32(3, 40)};
  rm_attribute_value_t textVariety[] = {str(2, "six")}, textClassVariety[] = {str(0, "six")};
  rm_attribute_value_t numberName[] = {u32(1, 9)};
  struct Bad {
    const char* what;
    std::function<void()> record;
  } bad[] = {
      {"a string for a number attribute of a resource", [&] { vu->chgResource(id, &h1, textVariety, 1, nullptr); }},
      {"a number for a string attribute of a new resource",
       [&] {
         rm_attribute_value_t v[] = {rh(&h4), numberName[0]};
         vu->addResource(id, &h4, v, 2, nullptr);
       }},
      {"a string for a number attribute of the class", [&] { vu->chgClass(id, textClassVariety, 1, nullptr); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    vu->addResource(id, &h4, new4, 4, nullptr);
    b.record();
    void* p;
    unsigned int len;
    vu->getUpdates(&p, &len);
    std::vector<char> copy(static_cast<char*>(p), static_cast<char*>(p) + len);
    vu->clearUpdates();
    // Stays 0 if nothing is thrown and becomes -1 for an exception without an error object, so
    // neither can be taken for message 65.
    int msg = 0;
    try {
      vu->applyUpdates(copy.data(), len, 0);
    } catch (kelvo_base::CErrorException& e) {
      cu_error_t* err = e.getError();
      msg = err != nullptr ? err->cu_msg_num : -1;
      // The error object got from the exception has to be released by whoever asked for it.
      if (err != nullptr) cu_rel_error_1(err);
    }
    EXPECT_EQ(msg, 65);  // 2645-064
    EXPECT_EQ(joined(rccp.log), "");
    EXPECT_EQ(resources(res), "1:uno:3:11,3:three:5:30");
    EXPECT_EQ(classRow(cls), "1:7");
  }
}

// Protocol 1 writes the version-1 forms, protocol 3 the resource kinds.
INSTANTIATE_TEST_SUITE_P(Protocols, ApplyKinds, ::testing::Values(0x02030100u, 0x02030400u));

class CatchUp : public Live, public ::testing::WithParamInterface<uint32_t> {};

// Protocol 3 sends replace-class records (merged by handle), protocol 1
// replace-table records of the class's tables.
TEST_P(CatchUp, AReplacedClassMergesByHandleAndACatchUpReachesASecondTree) {
  std::filesystem::create_directories("/var/qz/C1/registry/local_tree");
  RMClassDef d = classDef();
  RMRmcp* rmcp = start();
  // Both update objects describe the same class under object id 4 and differ in the node name:
  // "IW" is the source and "C1" the tree to be caught up.
  std::vector<RMVuObject> list = {{0xff, 4, &d}};
  RMVerUpd a(list.data(), 1, rmcp, "IW", nullptr);
  RMVerUpd b(list.data(), 1, rmcp, "C1", nullptr);
  a.setKELVOActiveVersion(GetParam());
  b.setKELVOActiveVersion(GetParam());
  qz_resource_handle_t h1 = handle(1), h2 = handle(2), h3 = handle(3);
  rm_attribute_value_t r1[] = {rh(&h1), str(1, "r1"), u32(2, 1), u32(3, 1)};
  rm_attribute_value_t r2b[] = {rh(&h2), str(1, "old"), u32(2, 2), u32(3, 2)};
  // Same handle as r2b with another Name and Count. The merge has to change b's row 2 in place of
  // keeping "old" or adding a second row.
  rm_attribute_value_t r2a[] = {rh(&h2), str(1, "new"), u32(2, 2), u32(3, 22)};
  rm_attribute_value_t r3[] = {rh(&h3), str(1, "r3"), u32(2, 3), u32(3, 3)};
  // b also holds two more stale rows next to each other: none is skipped.
  qz_resource_handle_t h4 = handle(4), h5 = handle(5);
  rm_attribute_value_t r4[] = {rh(&h4), str(1, "r4"), u32(2, 4), u32(3, 4)};
  rm_attribute_value_t r5[] = {rh(&h5), str(1, "r5"), u32(2, 5), u32(3, 5)};
  // b ends up with rows 1, 4, 5 and 2, while a will hold 2 and 3. The merge therefore has to
  // delete three neighbouring rows, change one and add one.
  b.addResource(4, &h1, r1, 4, nullptr);
  b.addResource(4, &h4, r4, 4, nullptr);
  b.addResource(4, &h5, r5, 4, nullptr);
  b.addResource(4, &h2, r2b, 4, nullptr);
  b.doUpdates(nullptr);
  a.addResource(4, &h2, r2a, 4, nullptr);
  a.addResource(4, &h3, r3, 4, nullptr);
  a.doUpdates(nullptr);
  a.addResource(4, &h1, r1, 4, nullptr);  // a second update: a is ahead
  a.doUpdates(nullptr);
  a.delResource(4, &h1, nullptr);
  // a has now committed three updates and b one, so a's version is the higher and bldChanges has
  // something to send.
  a.doUpdates(nullptr);

  RMVuObjectInt* ob = getObjectInfo(b.getData(), uint32_t(4));
  RMVuObjectInt* oa = getObjectInfo(a.getData(), uint32_t(4));
  void* msg;
  uint32_t msgLen;
  b.getVersions(&msg, &msgLen);
  std::vector<char> m(static_cast<char*>(msg), static_cast<char*>(msg) + msgLen);
  void* out;
  unsigned int outLen;
  // b's versions tell a what is out of date. The buffer made here belongs to the caller and is
  // released with free().
  a.bldChanges(m.data(), &out, &outLen);
  ASSERT_NE(out, nullptr);
  b.applyUpdates(out, 1);
  b.commitUpdates(out);
  free(out);
  EXPECT_EQ(resources(ob->cls.pResTable), "2:new:2:22,3:r3:3:3");
  EXPECT_EQ(resources(oa->cls.pResTable), resources(ob->cls.pResTable));
  uint64_t va = 0, vb = 0;
  a.getCommittedVersion(&va);
  b.getCommittedVersion(&vb);
  EXPECT_EQ(va, vb);
  a.getObjectVersion(4, &va);
  b.getObjectVersion(4, &vb);
  EXPECT_EQ(va, vb);

  // A malformed peer buffer: an attribute count past the record changes
  // nothing.
  b.getVersions(&msg, &msgLen);
  // b is level with a by now and its versions would yield no changes, so a null message is passed
  // to get every object.
  a.bldChanges(nullptr, &out, &outLen);
  ASSERT_NE(out, nullptr);
  std::vector<char> bad(static_cast<char*>(out), static_cast<char*>(out) + outLen);
  free(out);
  // The first record is the class table's (class-table slot first).
  uint32_t start = bad[5] == 1 ? 8 : 16;
  // Byte 5 of the buffer gives the header form: with 1 the records start at offset 8, otherwise at
  // 16.
  kelvo_rmf::RMUpdHdr h;
  memcpy(&h, &bad[start], sizeof h);
  uint16_t many = 0xFFFF;  // rows (table part) or attributes (class part)
  // The count lies 2 bytes past the 16-byte record header and the structured data of len_sd bytes.
  // With start 8 and len_sd 0 that is offset 26. 65535 entries cannot fit in the record.
  memcpy(&bad[start + 16 + h.len_sd + 2], &many, 2);
  std::string before = resources(ob->cls.pResTable);
  EXPECT_THROW(b.applyUpdates(bad.data(), 1), kelvo_base::CErrorException);
  EXPECT_EQ(resources(ob->cls.pResTable), before);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CatchUp, ::testing::Values(0x02030100u, 0x02030400u));

}  // namespace
