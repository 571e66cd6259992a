// Definition and undefinition through the class control point, in the
// private /var/qz with the RM API against the fake daemon. The class's
// update object is a test form whose doUpdates writes what was recorded to
// the resource table and keeps a summary of each record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "control/RMRccpBatch.h"
#include "update/RMResRecord.h"
#include "update/RMUpdRecords.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

// Resource attributes: 0 ResourceHandle, 1 Name, 2 Variety, 3 NodeIDs,
// 4 AggregateResource, 5 ResourceType, 6 Count.
RMPersAttrDefs gAggAttrs[] = {
    {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"Name", QZ_CHAR_PTR, nullptr, "", 0, 0, {}},
    {"Variety", QZ_UINT32, nullptr, &kVarietyDefault, 0, 0, {}},
    {"NodeIDs", QZ_UINT64_ARRAY, nullptr, nullptr, 0, 0, {}},
    {"AggregateResource", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"ResourceType", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
    {"Count", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
};
// These values index gAggAttrs and also serve as attribute ids in the values sent, so their order
// must match the table's rows. A_N is the number of rows.
enum { A_RH, A_NAME, A_VARIETY, A_NODES, A_AGG, A_TYPE, A_COUNT, A_N };

// The definition points at the shared gAggAttrs. A test that needs other attribute properties
// copies the table and points pPersResAttrs at its copy, so that other tests keep the unchanged
// one.
RMClassDef aggClassDef(uint32_t properties = 0) {
  RMClassDef d = classDef("Kv.Res", properties);
  d.pPersResAttrs = gAggAttrs;
  d.persResAttrCount = A_N;
  return d;
}

// Gives handles a comparable text, with the null pointer and the invalid handle as words of their
// own, so a test can tell "no handle" from "no aggregate".
std::string hex(const qz_resource_handle_t* h) {
  if (h == nullptr) return "null";
  if (memcmp(h, cu_ptr_invld_rsrc_hndl_1, sizeof *h) == 0) return "invalid";
  // Each %x prints at most 8 digits, so the longest text is 5 * 8 digits, 4 dots and the
  // terminator, 45 bytes.
  char b[64];
  snprintf(b, sizeof b, "%x.%x.%x.%x.%x", h->qz_header, h->qz_id.qz_id[0], h->qz_id.qz_id[1], h->qz_id.qz_id[2],
           h->qz_id.qz_id[3]);
  return b;
}

// Keeps the order of the elements, so a comparison also checks the order of a list: 11 then 12
// gives "(11,12)". A null array and an empty one both give "()".
std::string nodesText(const qz_array_t* a) {
  std::string s = "(";
  for (uint32_t i = 0; a != nullptr && i < a->element_count; ++i)
    s += (i ? "," : "") + std::to_string(a->elements[i].val_uint64);
  return s + ")";
}

// One applied record: its kind and handle and the values by attribute id,
// as text.
struct Rec {
  // Holds the kind after doUpdates has mapped version-1 kinds, so tests compare with the same
  // constants under either protocol.
  int kind;
  qz_resource_handle_t rh;
  // Tests read this with at(), which throws when the record didn't carry the attribute, so a
  // missing value fails the test instead of reading as a default.
  std::map<int, std::string> values;
};

// Covers the four types that gAggAttrs uses. A new attribute type there needs a case here, or its
// values all read as "?".
std::string valueText(uint32_t type, const qz_value_t& v) {
  switch (type) {
    case QZ_UINT32: return std::to_string(v.val_uint32);
    case QZ_CHAR_PTR: return v.ptr_char != nullptr ? v.ptr_char : "null";
    case QZ_RSRC_HANDLE_PTR: return hex(v.ptr_rsrc_handle);
    case QZ_UINT64_ARRAY: return nodesText(v.ptr_array);
    default: return "?";
  }
}

// Applies the recording buffer to the class's resource table.
struct TestVerUpd : RMVerUpd {
  using RMVerUpd::RMVerUpd;
  // Set by open() and not owned. doUpdates uses it to turn attribute ids into column names, so it
  // must be set before the first apply.
  const RMClassDef* def = nullptr;
  kelvo_rmf::RMBaseTable* table = nullptr;
  // Grows over successive applies and is not reset by doUpdates. Tests clear it before the
  // operation whose records they count.
  std::vector<Rec> applied;
  // Counts attempts, including those that fail, since it is raised before the check of fail. A
  // value of 0 therefore proves that no apply was tried.
  int calls = 0;
  bool fail = false;

  // Turns the recorded buffer into a list of records, applies each to the table in recorded order,
  // commits once, then releases the list and resets the recording.
  void doUpdates(char*) override {
    ++calls;
    // Thrown before the buffer or the table is touched, so the recording is still full at this
    // point and it is the caller that has to drop it.
    if (fail) throw kelvo_rmf::RMOperError("TestVerUpd::doUpdates", __LINE__, __FILE__, "apply", EIO);
    RMVerData* d = getData();
    kelvo_rmf::RMUpdBufInfo& b = d->itsUpdBuf;
    if (b.update_p == nullptr) return;
    // Works on a copy cut at the current write offset, because the header's length is filled in
    // before unpacking and the recording buffer itself should stay as it was recorded.
    std::vector<char> copy(b.update_p, b.update_p + b.update_o);
    reinterpret_cast<kelvo_rmf::RMExtHdr*>(copy.data())->length = b.update_o;
    unpackBuffer(d, copy.data(), uint32_t(copy.size()));
    // The list is walked from its head, so applied[0] is the first record written. Tests that
    // index applied depend on this order.
    for (UnpackedUpdate* u = d->pItsUnpkdUpdHead; u != nullptr; u = u->pNext) {
      Rec r{};
      // Records of the version-1 form name the same kinds.
      const int t = u->type;
      // Folding the version-1 kinds into the other ones lets the branches below handle both forms
      // alike. A kind outside these three is kept as it is and treated as a change below.
      r.kind = t == kelvo_rmf::RMUPD_V1_NEW_RESOURCE   ? int(kelvo_rmf::RMUPD_NEW_RESOURCE)
               : t == kelvo_rmf::RMUPD_V1_DEL_RESOURCE ? int(kelvo_rmf::RMUPD_DEL_RESOURCE)
               : t == kelvo_rmf::RMUPD_V1_CHG_RESOURCE ? int(kelvo_rmf::RMUPD_CHG_RESOURCE)
                                                       : t;
      if (r.kind == kelvo_rmf::RMUPD_DEL_RESOURCE) {
        // The handle is copied by value because pRH belongs to the unpacked record, which is freed
        // before this function returns.
        r.rh = *u->delResource.pRH;
        table->deleteRows("ResourceHandle == $RH", u->delResource.pRH);
      } else {
        // New and changed records are both read through chgResource; only the table call at the
        // end tells them apart.
        r.rh = *u->chgResource.pRH;
        // Three parallel arrays, one entry per attribute. The values are pointers into the
        // unpacked record, so the table call has to come before the list is freed.
        std::vector<const char*> names;
        std::vector<qz_value_t*> vals;
        std::vector<qz_data_type_t> types;
        for (uint32_t i = 0; i < u->chgResource.numAttrs; ++i) {
          rm_attribute_value_t& a = u->chgResource.pAttrs[i];
          r.values[a.rm_attribute_id] = valueText(a.rm_data_type, a.rm_value);
          // The attribute id is used directly as an index into the class's attributes: id 6 gives
          // "Count".
          names.push_back(def->pPersResAttrs[a.rm_attribute_id].pName);
          vals.push_back(&a.rm_value);
          types.push_back(qz_data_type_t(a.rm_data_type));
        }
        // Used only for a change, which finds its row by handle. A new row gets its handle from
        // the recorded values.
        qz_value_t key;
        key.ptr_rsrc_handle = u->chgResource.pRH;
        if (r.kind == kelvo_rmf::RMUPD_NEW_RESOURCE)
          table->addRow(names.data(), vals.data(), types.data(), uint32_t(names.size()));
        else
          table->setFieldsByKey(key, names.data(), vals.data(), types.data(), uint32_t(names.size()));
      }
      applied.push_back(r);
    }
    // Applied and committed once after the whole list, so the records of a batch become one table
    // change.
    table->applyChanges(0);
    table->commitChanges();
    freeUnpackedUpdates(d->pItsUnpkdUpdHead);
    // Both ends are reset together after the free, so the next unpacking starts from an empty list
    // and doesn't append to released records.
    d->pItsUnpkdUpdHead = d->pItsUnpkdUpdTail = nullptr;
    clearResUpdates(this);
  }
  // Nothing recorded.
  bool empty() {
    // A buffer that holds only its header counts as empty. The header takes 8 bytes in version 1
    // and 16 otherwise, so an offset of 16 is empty in the later form but would mean recorded data
    // in version 1.
    const kelvo_rmf::RMUpdBufInfo& b = getData()->itsUpdBuf;
    return b.update_p == nullptr || b.update_o == (reinterpret_cast<kelvo_rmf::RMExtHdr*>(b.update_p)->version == 1 ? 8u : 16u);
  }
};

// Active versions whose update protocol is 3 and 1.
constexpr uint32_t kProtocol3 = 0x02030300u, kProtocol1 = 0x02030100u;

// Must be created with new: it deletes itself when it is answered, so a definition may answer it
// once only and nobody may use it afterwards. The log has to outlive it.
struct DefineRsp : RMDefineResourceResponse {
  explicit DefineRsp(Log* l) : RMDefineResourceResponse(nullptr), log(l) {}
  Log* log;
  // Optional place for the new handle. It is filled during the answer, because the response object
  // is gone once the operation returns.
  qz_resource_handle_t* out = nullptr;
  int defineResourceResponse(qz_resource_handle_t* h, cu_error_t* e) override {
    // The line reads "define <handle>", followed by " err <id>" on failure. Tests look for "err"
    // and for the "define null" prefix.
    log->add("define " + hex(h) + (e != nullptr ? " err " + std::to_string(errorId(e)) : ""));
    if (out != nullptr && h != nullptr) *out = *h;
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
  int getClientSecurityInfo(rm_sec_buffer_t** out) override {
    *out = nullptr;
    return 0;
  }
};

// Gets one answer per handle and then a completion. Unlike DefineRsp it must survive its answers,
// so it deletes itself only in responseComplete.
struct UndefineRsp : RMUndefineResourcesResponse {
  explicit UndefineRsp(Log* l) : RMUndefineResourcesResponse(nullptr), log(l) {}
  Log* log;
  int undefineResourcesResponse(qz_resource_handle_t* h, cu_error_t* e) override {
    log->add("undefine " + hex(h) + (e != nullptr ? " err " + std::to_string(errorId(e)) : ""));
    return 0;
  }
  int responseComplete() override {
    log->add("complete");
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
  int getClientSecurityInfo(rm_sec_buffer_t** out) override {
    *out = nullptr;
    return 0;
  }
};

rm_attribute_value_t u32(int id, uint32_t v) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}
// Borrows the string without copying it, so s must live as long as the value is in use; the tests
// pass literals. The const_cast is needed because the union member is a plain char pointer.
rm_attribute_value_t str(int id, const char* s) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_CHAR_PTR;
  a.rm_value.ptr_char = const_cast<char*>(s);
  return a;
}
// Stores the caller's pointer, not a copy of the handle, so a later change of *h changes the value
// as well.
rm_attribute_value_t rhv(int id, qz_resource_handle_t* h) {
  rm_attribute_value_t a{};
  a.rm_attribute_id = id;
  a.rm_data_type = QZ_RSRC_HANDLE_PTR;
  a.rm_value.ptr_rsrc_handle = h;
  return a;
}

// A node list value that owns its array.
struct Nodes {
  // Zero-filled storage for the array. Values made by value() point into it, so the Nodes object
  // must outlive each use of them.
  std::vector<char> block;
  // Reserves one value more than there are ids: three ids get room for four values, and an empty
  // list still has room for one.
  explicit Nodes(std::initializer_list<uint64_t> ids)
      : block(offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (ids.size() + 1)) {
    auto* a = array();
    a->element_count = uint32_t(ids.size());
    uint32_t i = 0;
    for (uint64_t n : ids) a->elements[i++].val_uint64 = n;
  }
  qz_array_t* array() { return reinterpret_cast<qz_array_t*>(block.data()); }
  rm_attribute_value_t value() {
    rm_attribute_value_t a{};
    a.rm_attribute_id = A_NODES;
    a.rm_data_type = QZ_UINT64_ARRAY;
    a.rm_value.ptr_array = array();
    return a;
  }
};

// The metadata is allocated by the table, so the count is taken out before it is given back.
int32_t rowCount(kelvo_rmf::RMBaseTable* t) {
  kelvo_rmf::RMTableMetadata* m = t->getMetadata(0);
  int32_t n = m->number_of_rows;
  t->freeMetadata(m);
  return n;
}

// A class control point of the given definition over a TestVerUpd.
class Define : public Live {
 protected:
  // The order matters: the update object is registered with the RM control point first, so that
  // the class control point finds it when it is constructed. vu_->def keeps the pointer d, which
  // must stay valid while records are applied.
  void open(RMClassDef* d, uint32_t activeVersion = kProtocol3) {
    RMRmcp* rmcp = start();
    RMVuObject obj{0xFF, 1, d};
    vu_ = new TestVerUpd(&obj, 1, rmcp, rmcp->getClusterName(), nullptr);
    vu_->def = d;
    // Selects the form in which records are written, so it is set before anything can be recorded.
    vu_->setKELVOActiveVersion(activeVersion);
    rccp_ = std::make_unique<RMRccp>(d, rmcp, 0);
    // Checks that the control point took this test object and not one of its own; otherwise
    // applied and calls would stay empty. A failed ASSERT leaves only open(), not the test that
    // called it.
    ASSERT_EQ(rccp_->getVerUpd(), vu_);
    // The table exists only once the class control point has been built, so this link is made
    // last. doUpdates needs it.
    vu_->table = rccp_->getResourceTable();
  }
  // The class control point goes first because it refers to the RM control point that Live takes
  // down. Clearing the cluster information keeps a peer domain from leaking into the next test.
  void TearDown() override {
    rccp_.reset();
    Live::TearDown();
    cu_test_set_cluster_info(nullptr);
  }
  // Returns the last answer line, or an empty string when no answer came during the call. The
  // vector owns the attribute entries, but the strings, arrays and handles they point to stay with
  // the caller.
  std::string define(std::vector<rm_attribute_value_t> v, qz_resource_handle_t* out = nullptr) {
    log_.lines.clear();
    auto* r = new DefineRsp(&log_);
    r->out = out;
    rccp_->defineResource(r, nullptr, v.data(), uint32_t(v.size()));
    return log_.lines.empty() ? "" : log_.lines.back();
  }
  // Returns all the lines of the request, so a complete answer has one line per handle plus
  // "complete".
  std::vector<std::string> undefine(std::vector<qz_resource_handle_t> h) {
    log_.lines.clear();
    rccp_->undefineResources(new UndefineRsp(&log_), nullptr, h.data(), uint32_t(h.size()));
    return log_.lines;
  }
  TestVerUpd* vu_ = nullptr;  // the RM control point keeps it
  std::unique_ptr<RMRccp> rccp_;
  Log log_;
};

// A peer domain "PD" instead of the stand-alone cluster.
class PeerDefine : public Define {
 protected:
  void SetUp() override {
    Define::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the directory
    // would be created even though the test isn't going to run.
    if (IsSkipped()) return;
    // Prepared before the test calls open(), since start() runs there and the cluster "PD" keeps
    // its registry under its own directory.
    std::filesystem::create_directories("/var/qz/PD/registry/local_tree");
    cu_cluster_info_t info{};
    strcpy(info.cu_cluster_ID, "PD");
    strcpy(info.cu_cluster_name, "PD");
    info.cu_node_number = 1;
    cu_test_set_cluster_info(&info);
  }
};

// Only a name and a count are given. The other values in the record show what the definition fills
// in by itself when there is no peer domain.
TEST_F(Define, AStandAloneDefinitionIsFixedToTheLocalNodeAndReachesTheTable) {
  RMClassDef d = aggClassDef();
  open(&d);
  qz_resource_handle_t h{};
  std::string answer = define({str(A_NAME, "one"), u32(A_COUNT, 9)}, &h);
  ASSERT_EQ(answer.find("err"), std::string::npos) << answer;
  ASSERT_EQ(vu_->applied.size(), 1u);
  const Rec& r = vu_->applied[0];
  EXPECT_EQ(r.kind, kelvo_rmf::RMUPD_NEW_RESOURCE);
  EXPECT_EQ(hex(&r.rh), hex(&h));
  // The handle functions take the other handle type, so the bytes are copied across instead of
  // casting the pointer.
  ct_resource_handle_t c;
  memcpy(&c, &h, sizeof c);
  EXPECT_NE(cu_rsrc_is_fixed_1(c), 0);
  EXPECT_EQ(cu_get_resource_class_id_1(c), 7);
  uint64_t local = rccp_->getRmcp()->getNodeId();
  // The handle carries only the low 60 bits of the node id, so the top four bits are masked off
  // before comparing. "NodeIDs" below holds the full value.
  EXPECT_EQ(cu_get_resource_node_id_1(c), local & 0x0FFFFFFFFFFFFFFFull);
  EXPECT_EQ(r.values.at(A_TYPE), "0");
  EXPECT_EQ(r.values.at(A_VARIETY), "3");  // the class's default
  EXPECT_EQ(r.values.at(A_NODES), "(" + std::to_string(local) + ")");
  EXPECT_EQ(r.values.at(A_AGG), "invalid");
  EXPECT_EQ(r.values.at(A_COUNT), "9");
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 1);
  EXPECT_TRUE(vu_->empty());  // nothing stays recorded
}

// Refused definitions: their 2610 or 2645 answer, nothing recorded or applied.
TEST_F(Define, RefusedDefinitionsAnswerTheirErrorAndChangeNothing) {
  RMClassDef d = aggClassDef();
  open(&d);
  qz_resource_handle_t other = handle(1);
  other.qz_header = 9;  // another class
  // Declared outside the cases because their values point into its block.
  Nodes two{5, 6};
  struct Case {
    const char* what;
    std::vector<rm_attribute_value_t> values;
    // A value of 0 means that any error is accepted, not that success is expected.
    int error;
  } cases[] = {
      {"floating in the stand-alone cluster", {u32(A_TYPE, 1)}, RMF_ERR_TYPE_INCOMPATIBLE},
      {"nodeless with NodeIDs", {u32(A_TYPE, 4)}, RMF_ERR_TYPE_INCOMPATIBLE},
      {"fixed on two nodes", {two.value()}, RMF_ERR_NODEIDS_INVALID},
      {"aggregate of another class", {rhv(A_AGG, &other)}, RM_E_INVALID_HANDLE},
      {"unknown attribute id", {u32(40, 1)}, 0},
  };
  for (Case& c : cases) {
    std::string a = define(c.values);
    if (c.error != 0)
      EXPECT_NE(a.find("err " + std::to_string(c.error)), std::string::npos) << c.what << ": " << a;
    else
      EXPECT_NE(a.find("err"), std::string::npos) << c.what << ": " << a;
    // rfind with position 0 is a prefix test: a refused definition must answer without a handle.
    EXPECT_EQ(a.rfind("define null", 0), 0u) << c.what << ": " << a;
  }
  // Refusals come before the apply step, in contrast to the failing apply in the next test, where
  // the count is 1.
  EXPECT_EQ(vu_->calls, 0);
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 0);
}

TEST_F(Define, AFailingApplyIsAnsweredAndLeavesNothingRecorded) {
  RMClassDef d = aggClassDef();
  open(&d);
  vu_->fail = true;
  std::string a = define({str(A_NAME, "x")});
  EXPECT_NE(a.find("err"), std::string::npos) << a;
  // One attempt shows that the definition got as far as applying. The checks below then show that
  // the recording was dropped and would not be applied with the next request.
  EXPECT_EQ(vu_->calls, 1);
  EXPECT_TRUE(vu_->empty());
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 0);
}

// Runs each test once per protocol, so that both record forms, with their different kinds and
// header sizes, go through doUpdates.
class DefineBothForms : public Define, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Protocols, DefineBothForms, ::testing::Values(kProtocol3, kProtocol1));

TEST_P(DefineBothForms, UndefineAnswersEachHandleAndDeletesTheRowOnce) {
  RMClassDef d = aggClassDef();
  open(&d, GetParam());
  qz_resource_handle_t h{};
  define({str(A_NAME, "one")}, &h);
  ASSERT_EQ(rowCount(rccp_->getResourceTable()), 1);
  qz_resource_handle_t unknown = handle(77);
  // Drops the record of the definition, so that the count below covers the undefinition only.
  vu_->applied.clear();
  // The known handle appears twice, around an unknown one. All three get an answer in request
  // order, and the unknown one doesn't stop the others.
  std::vector<std::string> got = undefine({h, unknown, h});
  std::vector<std::string> want = {"undefine " + hex(&h),
                                   "undefine " + hex(&unknown) + " err " + std::to_string(RM_E_NO_SUCH_RESOURCE),
                                   "undefine " + hex(&h), "complete"};
  EXPECT_EQ(got, want);
  ASSERT_EQ(vu_->applied.size(), 1u);  // a repeated handle is recorded once
  EXPECT_EQ(vu_->applied[0].kind, kelvo_rmf::RMUPD_DEL_RESOURCE);
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 0);
}

TEST_F(Define, UndefineOfUnknownHandlesOnlyChangesNothing) {
  RMClassDef d = aggClassDef();
  open(&d);
  qz_resource_handle_t a = handle(70), b = handle(71, 5, true);
  std::vector<std::string> got = undefine({a, b});
  std::vector<std::string> want = {"undefine " + hex(&a) + " err " + std::to_string(RM_E_NO_SUCH_RESOURCE),
                                   "undefine " + hex(&b) + " err " + std::to_string(RM_E_NO_SUCH_RESOURCE), "complete"};
  EXPECT_EQ(got, want);
  // With no handle found there is nothing to record, so the apply step is skipped altogether and
  // not run on an empty buffer.
  EXPECT_EQ(vu_->calls, 0);
}

TEST_F(Define, WithoutAnUpdateObjectBothOperationsAnswerTheirError) {
  RMClassDef d = aggClassDef();
  open(&d);
  // Detaches the update object from the class, so both operations have to refuse before they try
  // to record.
  rccp_->setVerUpd(nullptr);
  EXPECT_NE(define({str(A_NAME, "x")}).find("err " + std::to_string(RM_E_DEFINE_NOT_SUPPORTED)), std::string::npos);
  qz_resource_handle_t h = handle(1);
  std::vector<std::string> got = undefine({h});
  // One answer for the handle and one completion: even a refused request is completed, which is
  // also what releases the response.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("err " + std::to_string(RM_E_UNDEFINE_NOT_SUPPORTED)), std::string::npos);
  // Put back before the notifications and before teardown, so those run with the update object in
  // place.
  rccp_->setVerUpd(vu_);
  // Unbound: nothing is reported.
  qz_resource_handle_t* list[] = {&h};
  EXPECT_EQ(rccp_->notifyResourcesUndefined(list, 1), -1);
  EXPECT_EQ(rccp_->notifyResourceMoved(&h, 3), -1);
}

// Aggregates in a peer domain.
TEST_F(PeerDefine, AFloatingResourceComesWithOneConstituentPerNode) {
  RMClassDef d = aggClassDef();
  open(&d);
  Nodes abc{11, 12, 13};
  qz_resource_handle_t agg{};
  // No type is given. In a peer domain the resource becomes floating, type 1, whereas the
  // stand-alone cluster makes it fixed.
  std::string a = define({str(A_NAME, "f"), abc.value()}, &agg);
  ASSERT_EQ(a.find("err"), std::string::npos) << a;
  // One record for the aggregate plus one for each of the nodes 11, 12 and 13. The aggregate comes
  // first, so the constituents are at indexes 1 to 3.
  ASSERT_EQ(vu_->applied.size(), 4u);
  const Rec& ag = vu_->applied[0];
  EXPECT_EQ(hex(&ag.rh), hex(&agg));
  EXPECT_EQ(ag.values.at(A_TYPE), "1");
  EXPECT_EQ(ag.values.at(A_NODES), "(11,12,13)");
  EXPECT_EQ(ag.values.at(A_AGG), "invalid");
  // Index i belongs to node 10 + i, as constituents are recorded in the order of the list.
  for (int i = 1; i <= 3; ++i) {
    const Rec& c = vu_->applied[size_t(i)];
    EXPECT_EQ(c.values.at(A_TYPE), "0");
    EXPECT_EQ(c.values.at(A_NODES), "(" + std::to_string(10 + i) + ")");
    // Each constituent points back to the aggregate and takes over its other values, such as the
    // name.
    EXPECT_EQ(c.values.at(A_AGG), hex(&agg));
    EXPECT_EQ(c.values.at(A_NAME), "f");
    ct_resource_handle_t ch;
    memcpy(&ch, &c.rh, sizeof ch);
    EXPECT_EQ(cu_get_resource_node_id_1(ch), uint64_t(10 + i));
  }
  EXPECT_EQ(abc.array()->elements[0].val_uint64, 11u);  // the client's list is untouched
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 4);

  // A fixed resource joining the aggregate extends its list; one already
  // on a listed node does not.
  qz_resource_handle_t joined{};
  Nodes n14{14};
  vu_->applied.clear();
  // The type has to be given as 0 here, because a definition without one would become floating in
  // a peer domain.
  ASSERT_EQ(define({u32(A_TYPE, 0), n14.value(), rhv(A_AGG, &agg)}, &joined).find("err"), std::string::npos);
  // The changed list of the aggregate comes first and the new resource second.
  ASSERT_EQ(vu_->applied.size(), 2u);
  EXPECT_EQ(vu_->applied[0].kind, kelvo_rmf::RMUPD_CHG_RESOURCE);
  EXPECT_EQ(vu_->applied[0].values.at(A_NODES), "(11,12,13,14)");
  Nodes n12{12};
  vu_->applied.clear();
  ASSERT_EQ(define({u32(A_TYPE, 0), n12.value(), rhv(A_AGG, &agg)}).find("err"), std::string::npos);
  // Node 12 is already listed, so only the new resource is recorded. The aggregate now has five
  // constituents, two of them on node 12.
  EXPECT_EQ(vu_->applied.size(), 1u);

  // Undefining a constituent rebuilds the aggregate's list without it.
  vu_->applied.clear();
  std::vector<std::string> got = undefine({joined});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "undefine " + hex(&joined));
  // The delete is recorded before the rebuilt list. Node 14 drops out, and node 12 appears once
  // although two constituents are on it.
  ASSERT_EQ(vu_->applied.size(), 2u);
  EXPECT_EQ(vu_->applied[0].kind, kelvo_rmf::RMUPD_DEL_RESOURCE);
  EXPECT_EQ(vu_->applied[1].values.at(A_NODES), "(11,12,13)");

  // Undefining the aggregate detaches its constituents ("AggregateResource"
  // is writable) and deletes the one named with it.
  vu_->applied.clear();
  // Four constituents are left: those on 11, 12 and 13 and the second one on 12. Each gets a
  // change that resets its aggregate to the invalid handle, and the single delete is the aggregate
  // itself.
  got = undefine({agg});
  int dels = 0, chgs = 0;
  for (const Rec& r : vu_->applied) {
    if (r.kind == kelvo_rmf::RMUPD_DEL_RESOURCE) ++dels;
    if (r.kind == kelvo_rmf::RMUPD_CHG_RESOURCE) {
      ++chgs;
      EXPECT_EQ(r.values.at(A_AGG), "invalid");
    }
  }
  EXPECT_EQ(dels, 1);
  EXPECT_EQ(chgs, 4);

}

TEST_F(PeerDefine, AFloatingResourceWithAnEmptyListIsRecordedAlone) {
  RMClassDef d = aggClassDef();
  open(&d);
  Nodes none{};
  ASSERT_EQ(define({none.value()}).find("err"), std::string::npos);
  // Even with no nodes the resource is floating; it simply has no constituents, so one record is
  // written.
  ASSERT_EQ(vu_->applied.size(), 1u);
  EXPECT_EQ(vu_->applied[0].values.at(A_NODES), "()");
  // A repeated node is refused, not merged into one.
  Nodes twice{3, 3};
  EXPECT_NE(define({twice.value()}).find("err " + std::to_string(RMF_ERR_NODEIDS_INVALID)), std::string::npos);
}

// Batches over RM API element arrays whose structures record their answers
// as "<element> <handle or ok> [err <id>]".
std::vector<std::string> g_batch;
// Writes only whether a handle was given, not which one, so expected lines need no handle values.
// name is the response's data_p, which the tests set to the element's number as text.
std::string answerText(void* name, const qz_resource_handle_t* h, const cu_error_t* e) {
  return std::string(static_cast<const char*>(name)) + (h != nullptr ? " handle" : " none") +
         (e != nullptr ? " err " + std::to_string(errorId(e)) : "");
}
// The callbacks receive only the response structure, so they collect their lines in the shared
// g_batch. Each test clears it before the batch it wants to check.
int batchDefined(rm_define_resource_response_t* r, const qz_resource_handle_t* h, const cu_error_t* e) {
  g_batch.push_back(answerText(r->data_p, h, e));
  return 0;
}
int batchUndefined(rm_undefine_resources_response_t* r, const qz_resource_handle_t* h, const cu_error_t* e) {
  g_batch.push_back(answerText(r->data_p, h, e));
  return 0;
}
// Completion is logged per element, since each request of a batch has its own response structure.
int batchComplete(rm_undefine_resources_response_t* r) {
  g_batch.push_back(std::string(static_cast<const char*>(r->data_p)) + " complete");
  return 0;
}
int noLocale(rm_define_resource_response_t*, rm_get_locale_type_t, int, char** out) {
  *out = nullptr;
  return 0;
}
int noLocaleU(rm_undefine_resources_response_t*, rm_get_locale_type_t, int, char** out) {
  *out = nullptr;
  return 0;
}

TEST_F(PeerDefine, ABatchAppliesWhatWasRecordedAndAnswersEachRequest) {
  RMClassDef d = aggClassDef();
  open(&d);
  // One digit and its terminator per element. The response structures keep pointers to these, so
  // the array has to outlive the batches.
  char names[3][2] = {"0", "1", "2"};
  rm_define_resource_response_t dr[3];
  for (int i = 0; i < 3; ++i) dr[i] = {names[i], batchDefined, nullptr, noLocale, nullptr};
  Nodes one{21}, two{22}, twice{23, 23};
  // Elements 0 and 1 are valid and element 2 repeats a node. The batch elements point into these
  // vectors, so they must not be resized while in use.
  std::vector<rm_attribute_value_t> v0 = {u32(A_TYPE, 0), one.value()}, v1 = {u32(A_TYPE, 0), two.value()},
                                     v2 = {twice.value()};
  rm_batch_define_rsrc_data_t e[3] = {{&dr[0], nullptr, v0.data(), 2}, {&dr[1], nullptr, v1.data(), 2},
                                      {&dr[2], nullptr, v2.data(), 1}};
  g_batch.clear();
  // The batch object is handed over to the class operation and isn't deleted here. The element
  // array e stays with the test and is reused below.
  rccp_->batchDefineResources(new RMxBatchDefineResourcesData(e, 3));
  // The refused element 2 is answered while requests are still being recorded. Elements 0 and 1
  // are answered later, once their records have been applied, so the answers aren't in request
  // order.
  EXPECT_EQ(g_batch, (std::vector<std::string>{"2 none err " + std::to_string(RMF_ERR_NODEIDS_INVALID), "0 handle",
                                               "1 handle"}));
  // Two definitions share a single apply.
  EXPECT_EQ(vu_->calls, 1);
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 2);

  // A request that fails before recording is answered alone: an aggregate
  // of this class without a row.
  qz_resource_handle_t ghost = handle(90, 5, true);
  std::vector<rm_attribute_value_t> w1 = {u32(A_TYPE, 0), two.value(), rhv(A_AGG, &ghost)};
  e[1] = {&dr[1], nullptr, w1.data(), 3};
  // Element 2 reuses the values of element 0. Two fixed resources on node 21 are allowed, so the
  // table grows from 2 rows to 4.
  e[2] = {&dr[2], nullptr, v0.data(), 2};
  g_batch.clear();
  rccp_->batchDefineResources(new RMxBatchDefineResourcesData(e, 3));
  // The failure comes after a handle was made, so this answer carries one, unlike the refusal of
  // element 2 above.
  EXPECT_EQ(g_batch, (std::vector<std::string>{"1 handle err 203", "0 handle", "2 handle"}));
  EXPECT_EQ(vu_->calls, 2);
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 4);

  // A failing apply fails the whole batch: every request gets its error.
  vu_->fail = true;
  // Element 1 is made valid again, so that all three are recorded and it is the apply that fails
  // them.
  e[1] = {&dr[1], nullptr, v1.data(), 2};
  g_batch.clear();
  rccp_->batchDefineResources(new RMxBatchDefineResourcesData(e, 3));
  ASSERT_EQ(g_batch.size(), 3u);
  // The prefix checks two things: the answers come in request order, and no handle is given for a
  // resource that was not created.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_batch[size_t(i)].rfind(std::to_string(i) + " none err", 0), 0u) << g_batch[size_t(i)];
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 4);
  EXPECT_TRUE(vu_->empty());
  vu_->fail = false;

  // Undefine batch: one known, one unknown handle.
  qz_resource_handle_t known{}, unknown = handle(91);
  {
    // Takes the handle of the first row as the known one. The table hands out an allocated copy,
    // so it is copied into known and then freed.
    kelvo_rmf::RMBaseTable* t = rccp_->getResourceTable();
    qz_value_t v{};
    t->getFieldByIndex(0, "ResourceHandle", &v);
    known = *v.ptr_rsrc_handle;
    free(v.ptr_rsrc_handle);
  }
  rm_undefine_resources_response_t ur[2];
  for (int i = 0; i < 2; ++i) ur[i] = {names[i], batchUndefined, batchComplete, nullptr, noLocaleU, nullptr};
  rm_batch_undefine_rsrc_data_t u[2] = {{&ur[0], nullptr, &known}, {&ur[1], nullptr, &unknown}};
  g_batch.clear();
  rccp_->batchUndefineResources(new RMxBatchUndefineResourcesData(u, 2));
  // The unknown handle is answered and completed before the apply, the known one after it. One row
  // goes, leaving 3 of 4.
  EXPECT_EQ(g_batch, (std::vector<std::string>{"1 handle err " + std::to_string(RM_E_NO_SUCH_RESOURCE), "1 complete",
                                               "0 handle", "0 complete"}));
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 3);

  // An empty batch is released by the class operation.
  rccp_->batchDefineResources(new RMxBatchDefineResourcesData(e, 0));
  rccp_->batchUndefineResources(new RMxBatchUndefineResourcesData(u, 0));
}

// --- Setting attribute values ---------------------------------------------------------

// "NodeIDs" of a row as text.
std::string rowNodes(kelvo_rmf::RMBaseTable* t, const qz_resource_handle_t& h) {
  qz_value_t key, v{};
  key.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&h);
  t->getFieldByKey(key, "NodeIDs", &v);
  std::string s = nodesText(v.ptr_array);
  free(v.ptr_array);
  return s;
}

// The constituent handles of the last floating definition, by node.
std::map<uint64_t, qz_resource_handle_t> constituents(const std::vector<Rec>& applied) {
  std::map<uint64_t, qz_resource_handle_t> m;
  for (size_t i = 1; i < applied.size(); ++i) {
    ct_resource_handle_t c;
    memcpy(&c, &applied[i].rh, sizeof c);
    m[cu_get_resource_node_id_1(c)] = applied[i].rh;
  }
  return m;
}

TEST_F(Define, SetValidatesEveryValueAndAnswersPerAttribute) {
  // A private copy of the attribute table, so that making "Variety" read-only here doesn't affect
  // the other tests.
  RMPersAttrDefs attrs[A_N];
  memcpy(attrs, gAggAttrs, sizeof attrs);
  attrs[A_VARIETY].properties = RMPATTR_READ_ONLY;
  RMClassDef d = aggClassDef();
  d.pPersResAttrs = attrs;
  open(&d);
  qz_resource_handle_t h{};
  ASSERT_EQ(define({str(A_NAME, "one"), u32(A_COUNT, 1)}, &h).find("err"), std::string::npos);
  auto* rcp = new RMRcp(&h, rccp_.get(), 1u);
  // The definition above has already been applied, so the later check compares with this value
  // instead of 0.
  const int calls = vu_->calls;
  Nodes four{4};
  // Each case lists one answer per value in request order and then the completion. One bad value
  // fails the whole request: the others report RMF_ERR_OTHER_ATTR_FAILED. In the first case the
  // second "Count" is the repeated one, while the first gets the general error.
  struct Case {
    const char* what;
    std::vector<rm_attribute_value_t> values;
    std::vector<std::string> answers;
  } cases[] = {
      {"twice",
       {u32(A_COUNT, 2), str(A_NAME, "n"), u32(A_COUNT, 3)},
       {"id 6 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED),
        "id 1 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED), "id 6 err " + std::to_string(RMF_ERR_ATTR_REPEATED),
        "complete"}},
      {"read-only", {u32(A_VARIETY, 2)}, {"id 2 err " + std::to_string(RM_E_READ_ONLY_ATTR), "complete"}},
      {"wrong type", {str(A_COUNT, "x")}, {"id 6 err " + std::to_string(RM_E_DATA_TYPE), "complete"}},
      {"unknown id",
       {u32(40, 1), u32(A_COUNT, 2)},
       {"id 40 err " + std::to_string(RM_E_INVALID_ATTR_ID), "id 6 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED),
        "complete"}},
      {"NodeIDs of a fixed resource", {four.value()}, {"id 3 err " + std::to_string(RM_E_READ_ONLY_ATTR), "complete"}},
  };
  for (Case& c : cases) {
    Log log;
    // Calls the inner step directly to see its result. The last argument is 0 here, and failures
    // are answered and completed by the call itself.
    EXPECT_EQ(rcp->doSetAttributeValues(new IdRsp(&log), c.values.data(), uint32_t(c.values.size()), 0),
              RMREQ_FAILED)
        << c.what;
    EXPECT_EQ(log.lines, c.answers) << c.what;
  }
  EXPECT_EQ(vu_->calls, calls);
  EXPECT_TRUE(vu_->empty());

  // After all the failures a valid request still goes through, so none of them left something
  // behind that blocks the resource.
  Log log;
  std::vector<rm_attribute_value_t> ok = {u32(A_COUNT, 5)};
  rcp->setAttributeValues(new IdRsp(&log), ok.data(), 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"id 6", "complete"}));
  qz_value_t key, v{};
  key.ptr_rsrc_handle = &h;
  rccp_->getResourceTable()->getFieldByKey(key, "Count", &v);
  EXPECT_EQ(v.val_uint32, 5u);
}

TEST_F(PeerDefine, ChangingAnAggregatesNodesMovesItsConstituents) {
  RMClassDef d = aggClassDef();
  open(&d);
  Nodes n12{11, 12};
  qz_resource_handle_t agg{};
  ASSERT_EQ(define({str(A_NAME, "f"), u32(A_COUNT, 8), n12.value()}, &agg).find("err"), std::string::npos);
  // Taken before applied is cleared, because the old handle on node 11 is needed to recognise its
  // delete.
  auto before = constituents(vu_->applied);
  ASSERT_EQ(before.size(), 2u);
  auto* rcp = new RMRcp(&agg, rccp_.get(), 1u);
  Nodes n23{12, 13};
  std::vector<rm_attribute_value_t> v = {n23.value()};
  Log log;
  vu_->applied.clear();
  rcp->setAttributeValues(new IdRsp(&log), v.data(), 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"id 3", "complete"}));
  // The list goes from (11,12) to (12,13). The constituent on 12 is in both lists and gets no
  // record, so one delete and one new row leave the table at 3 rows.
  ASSERT_EQ(vu_->applied.size(), 3u);  // the aggregate, the delete on 11, the new one on 13
  EXPECT_EQ(vu_->applied[0].values.at(A_NODES), "(12,13)");
  EXPECT_EQ(vu_->applied[1].kind, kelvo_rmf::RMUPD_DEL_RESOURCE);
  EXPECT_EQ(hex(&vu_->applied[1].rh), hex(&before[11]));
  const Rec& added = vu_->applied[2];
  EXPECT_EQ(added.kind, kelvo_rmf::RMUPD_NEW_RESOURCE);
  EXPECT_EQ(added.values.at(A_NODES), "(13)");
  EXPECT_EQ(added.values.at(A_TYPE), "0");
  EXPECT_EQ(added.values.at(A_AGG), hex(&agg));
  EXPECT_EQ(added.values.at(A_COUNT), "8");  // the aggregate's own value
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 3);

  Nodes dup{4, 4};
  v = {dup.value()};
  log.lines.clear();
  EXPECT_EQ(rcp->doSetAttributeValues(new IdRsp(&log), v.data(), 1, 0), RMREQ_FAILED);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"id 3 err " + std::to_string(RMF_ERR_NODEIDS_INVALID), "complete"}));
}

TEST_F(PeerDefine, ConstituentsMovingBetweenAggregatesKeepBothListsInStep) {
  RMClassDef d = aggClassDef();
  open(&d);
  Nodes a12{11, 12}, b3{13};
  qz_resource_handle_t a{}, b{};
  ASSERT_EQ(define({a12.value()}, &a).find("err"), std::string::npos);
  // Must be read before the second definition, whose records would otherwise mix with these.
  auto ofA = constituents(vu_->applied);
  vu_->applied.clear();
  ASSERT_EQ(define({b3.value()}, &b).find("err"), std::string::npos);
  auto* c11 = new RMRcp(&ofA[11], rccp_.get(), 1u);
  auto* c12 = new RMRcp(&ofA[12], rccp_.get(), 1u);

  // Both constituents in one buffer, as a batch records them: each change
  // builds on the node lists the other recorded.
  std::vector<rm_attribute_value_t> toB = {rhv(A_AGG, &b)};
  Log log;
  // Kept in variables because recorded requests are not answered here, so the test has to delete
  // the responses itself.
  auto* r1 = new IdRsp(&log);
  auto* r2 = new IdRsp(&log);
  {
    // Covers both recordings and the apply, so no other change can get into the buffer between
    // them.
    RMVerUpdWrLock g(vu_);
    // The last argument is 1, which leaves the change in the buffer and returns RMREQ_RECORDED,
    // with no apply and no answer.
    EXPECT_EQ(c11->doSetAttributeValues(r1, toB.data(), 1, 1), RMREQ_RECORDED);
    EXPECT_EQ(c12->doSetAttributeValues(r2, toB.data(), 1, 1), RMREQ_RECORDED);
    vu_->doUpdates(nullptr);
  }
  delete r1;  // recorded batch requests are answered by their batch
  delete r2;
  EXPECT_TRUE(log.lines.empty());
  // The list grows from (13) to (13,11) and then to (13,11,12). Were the second change built on
  // the table's list, it would give (13,12) and lose node 11. The old aggregate shrinks the same
  // way, from (11,12) to (12) to ().
  EXPECT_EQ(rowNodes(rccp_->getResourceTable(), b), "(13,11,12)");
  EXPECT_EQ(rowNodes(rccp_->getResourceTable(), a), "()");

  // Setting the same aggregate again changes no list.
  vu_->applied.clear();
  c11->setAttributeValues(new IdRsp(&log), toB.data(), 1);
  // The single record is the constituent's own change; neither aggregate is recorded.
  EXPECT_EQ(vu_->applied.size(), 1u);
  // An aggregate of another class or a fixed resource is refused.
  qz_resource_handle_t other = b;
  other.qz_header = 9;
  // The first handle has another class in its header. The second is of the right class but is a
  // fixed resource, so it can't serve as an aggregate.
  for (qz_resource_handle_t* bad : {&other, &ofA[12]}) {
    std::vector<rm_attribute_value_t> w = {rhv(A_AGG, bad)};
    log.lines.clear();
    EXPECT_EQ(c11->doSetAttributeValues(new IdRsp(&log), w.data(), 1, 0), RMREQ_FAILED);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"id 4 err " + std::to_string(RM_E_INVALID_HANDLE), "complete"}));
  }
}

TEST_F(PeerDefine, UndefiningAnAggregateDeletesReadOnlyConstituentsAndRebuildsNoList) {
  RMPersAttrDefs attrs[A_N];
  memcpy(attrs, gAggAttrs, sizeof attrs);
  // With "AggregateResource" read-only, constituents can't be detached from their aggregate, so
  // they have to be deleted with it.
  attrs[A_AGG].properties = RMPATTR_READ_ONLY;
  RMClassDef d = aggClassDef();
  d.pPersResAttrs = attrs;
  open(&d);
  Nodes abc{11, 12, 13};
  qz_resource_handle_t agg{};
  ASSERT_EQ(define({abc.value()}, &agg).find("err"), std::string::npos);
  auto parts = constituents(vu_->applied);
  vu_->applied.clear();
  // Names the constituent before its aggregate. It must be deleted once only, and the aggregate's
  // list need not be rebuilt since the aggregate goes too.
  std::vector<std::string> got = undefine({parts[12], agg});
  EXPECT_EQ(got, (std::vector<std::string>{"undefine " + hex(&parts[12]), "undefine " + hex(&agg), "complete"}));
  // The aggregate and its constituents on 11, 12 and 13. Those on 11 and 13 were not named, so
  // they are deleted without an answer.
  ASSERT_EQ(vu_->applied.size(), 4u);
  for (const Rec& r : vu_->applied) EXPECT_EQ(r.kind, kelvo_rmf::RMUPD_DEL_RESOURCE);
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 0);
}

TEST_F(PeerDefine, RemovingEveryConstituentLeavesAnEmptyList) {
  RMClassDef d = aggClassDef();
  open(&d);
  Nodes ab{11, 12};
  qz_resource_handle_t agg{};
  ASSERT_EQ(define({ab.value()}, &agg).find("err"), std::string::npos);
  auto parts = constituents(vu_->applied);
  // Both go in one request, so the rebuilt list must leave out both and not just the one handled
  // last.
  undefine({parts[11], parts[12]});
  EXPECT_EQ(rowNodes(rccp_->getResourceTable(), agg), "()");
  EXPECT_EQ(rowCount(rccp_->getResourceTable()), 1);
}

// Writes "<element> id <attribute id>" with the error if there is one, so the lines show the order
// of attributes as well as of requests.
int batchAttr(rm_attribute_id_response_t* r, int32_t id, const cu_error_t* e) {
  g_batch.push_back(std::string(static_cast<const char*>(r->data_p)) + " id " + std::to_string(id) +
                    (e != nullptr ? " err " + std::to_string(errorId(e)) : ""));
  return 0;
}
int batchAttrComplete(rm_attribute_id_response_t* r) {
  g_batch.push_back(std::string(static_cast<const char*>(r->data_p)) + " complete");
  return 0;
}
int noLocaleA(rm_attribute_id_response_t*, rm_get_locale_type_t, int, char** out) {
  *out = nullptr;
  return 0;
}

class PeerBothForms : public PeerDefine, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Protocols, PeerBothForms, ::testing::Values(kProtocol3, kProtocol1));

TEST_P(PeerBothForms, ABatchMovingTwoConstituentsKeepsBothInTheNewList) {
  RMClassDef d = aggClassDef();
  open(&d, GetParam());
  Nodes a12{11, 12}, b3{13};
  qz_resource_handle_t a{}, b{};
  ASSERT_EQ(define({a12.value()}, &a).find("err"), std::string::npos);
  // Read before the second definition adds its records; applied isn't looked at again in this
  // test.
  auto ofA = constituents(vu_->applied);
  ASSERT_EQ(define({b3.value()}, &b).find("err"), std::string::npos);
  auto* c11 = new RMRcp(&ofA[11], rccp_.get(), 1u);
  auto* c12 = new RMRcp(&ofA[12], rccp_.get(), 1u);
  char names[3][2] = {"0", "1", "2"};
  rm_attribute_id_response_t ar[3];
  for (int i = 0; i < 3; ++i) ar[i] = {names[i], batchAttr, batchAttrComplete, nullptr, noLocaleA};
  std::vector<rm_attribute_value_t> toB = {rhv(A_AGG, &b)}, bad = {u32(A_COUNT, 1), u32(A_COUNT, 2)};
  // Element 1 addresses the same resource as element 0 but repeats an attribute. Its refusal must
  // not disturb the change already recorded for that resource.
  rm_batch_set_attr_values_data_t e[3] = {{c11, &ar[0], toB.data(), 1}, {c11, &ar[1], bad.data(), 2},
                                          {c12, &ar[2], toB.data(), 1}};
  g_batch.clear();
  rccp_->batchSetResourceAttributeValues(new RMxBatchSetAttributeValuesData(e, 3));
  // As with definitions, the refused element is answered and completed first. The two recorded
  // ones follow in request order after the apply.
  EXPECT_EQ(g_batch, (std::vector<std::string>{"1 id 6 err " + std::to_string(RMF_ERR_OTHER_ATTR_FAILED),
                                               "1 id 6 err " + std::to_string(RMF_ERR_ATTR_REPEATED), "1 complete",
                                               "0 id 4", "0 complete", "2 id 4", "2 complete"}));
  EXPECT_EQ(rowNodes(rccp_->getResourceTable(), b), "(13,11,12)");
  EXPECT_EQ(rowNodes(rccp_->getResourceTable(), a), "()");
  rccp_->batchSetResourceAttributeValues(new RMxBatchSetAttributeValuesData(e, 0));
}

// The class's own update object: recorded changes applied and committed by
// its lifecycle.
TEST_F(Live, DefineSetAndUndefineRunThroughTheUpdateLifecycle) {
  RMRmcp* rmcp = start();
  // Declared before rccp so that it is destroyed after it, as the control point was given a
  // pointer to this definition.
  RMClassDef d = aggClassDef();
  RMRccp rccp(&d, rmcp, 0);
  ASSERT_NE(rccp.getVerUpd(), nullptr);
  uint64_t v0 = 0, v1 = 0;
  // The committed version is read before and after the definition. Its rise shows that the change
  // was committed, which the row count alone would not prove.
  rccp.getVerUpd()->getCommittedVersion(&v0);
  Log log;
  auto* r = new DefineRsp(&log);
  qz_resource_handle_t h{};
  r->out = &h;
  std::vector<rm_attribute_value_t> v = {str(A_NAME, "one"), u32(A_COUNT, 1)};
  rccp.defineResource(r, nullptr, v.data(), uint32_t(v.size()));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].find("err"), std::string::npos) << log.lines[0];
  EXPECT_EQ(rowCount(rccp.getResourceTable()), 1);
  rccp.getVerUpd()->getCommittedVersion(&v1);
  EXPECT_GT(v1, v0);

  auto* rcp = new RMRcp(&h, &rccp, 1u);
  std::vector<rm_attribute_value_t> set = {u32(A_COUNT, 7)};
  log.lines.clear();
  rcp->setAttributeValues(new IdRsp(&log), set.data(), 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"id 6", "complete"}));
  // The row is found by its handle, so the new count is read back from the table and not from the
  // resource object.
  qz_value_t key, c{};
  key.ptr_rsrc_handle = &h;
  rccp.getResourceTable()->getFieldByKey(key, "Count", &c);
  EXPECT_EQ(c.val_uint32, 7u);

  log.lines.clear();
  rccp.undefineResources(new UndefineRsp(&log), nullptr, &h, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"undefine " + hex(&h), "complete"}));
  EXPECT_EQ(rowCount(rccp.getResourceTable()), 0);
}

}  // namespace
