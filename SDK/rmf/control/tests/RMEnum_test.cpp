// Enumeration in portions of the threshold, by a client's selection taken
// as given, validation of handles, names and define parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/RMMessages.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

// Resource attributes: the fixture's four, then 4 AggregateResource.
RMPersAttrDefs gEnumAttrs[] = {gResAttrs[0], gResAttrs[1], gResAttrs[2], gResAttrs[3],
                               {"AggregateResource", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}}};
const uint8_t kInvalid[] = {0x01};   // ResourceHandle is not given at definition
const uint8_t kRequired[] = {0x02};  // Name must be

RMClassDef enumDef(uint32_t properties) {
  RMClassDef d = classDef("Kv.Res", properties);
  d.pPersResAttrs = gEnumAttrs;
  d.persResAttrCount = 5;
  d.pInvAttrList = kInvalid;
  d.pReqdAttrList = kRequired;
  return d;
}

struct EnumLog : RMEnumResourcesResponse {
  explicit EnumLog(Log* l) : RMEnumResourcesResponse(nullptr), log(l) {}
  Log* log;
  int enumResourcesResponse(qz_resource_handle_t* h) override {
    log->add("h" + std::to_string(h->qz_id.qz_id[3]));
    return 0;
  }
  int sendResponse() override {
    log->add("send");
    return 0;
  }
  int responseCompleteError(cu_error_t* e) override {
    log->add("error " + std::to_string(errorId(e)));
    delete this;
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
};

struct ValidateLog : RMValidateResourceHandlesResponse {
  explicit ValidateLog(Log* l) : RMValidateResourceHandlesResponse(nullptr), log(l) {}
  Log* log;
  int validateResourceHandlesResponse(qz_resource_handle_t* h, cu_error_t* e) override {
    log->add("h" + std::to_string(h->qz_id.qz_id[3]) + (e != nullptr ? " " + std::to_string(errorId(e)) : ""));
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
};

using Lines = std::vector<std::string>;

Lines enumerate(RMRccp& rccp, const char* select = nullptr) {
  Log log;
  if (select == nullptr) rccp.enumerateResources(new EnumLog(&log));
  else rccp.enumerateSelectResources(new EnumLog(&log), const_cast<char*>(select));
  return log.lines;
}

TEST_F(Live, EnumerationsSendAPortionEachThresholdHandles) {
  RMClassDef d = enumDef(0);
  RMRccp rccp(&d, start(), 0);
  EXPECT_EQ(enumerate(rccp), Lines{"complete"});
  for (uint32_t i = 1; i <= 5; ++i) addResource(rccp.getResourceTable(), handle(i), "r", 1, i);
  struct {
    unsigned threshold;  // 0: left as it is
    Lines expected;
  } cases[] = {
      {0, {"h1", "h2", "h3", "h4", "h5", "complete"}},  // the class definition's 0xFFFFFFFF
      {2, {"h1", "h2", "send", "h3", "h4", "send", "h5", "complete"}},
      {5, {"h1", "h2", "h3", "h4", "h5", "send", "complete"}},
      {0, {"h1", "h2", "h3", "h4", "h5", "send", "complete"}},  // 0 keeps 5
      {6, {"h1", "h2", "h3", "h4", "h5", "complete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    rccp.setSendEnumThreshold(c.threshold);
    EXPECT_EQ(enumerate(rccp), c.expected);
  }
  rccp.setSendEnumThreshold(2);
  EXPECT_EQ(enumerate(rccp, "Count >= 4"), (Lines{"h4", "h5", "send", "complete"}));
  EXPECT_EQ(enumerate(rccp, "Count > 40"), Lines{"complete"});
  EXPECT_EQ(enumerate(rccp, "Count >"), Lines{"error " + std::to_string(RMF_ERR_OPER_FAILED)});
}

TEST_F(Live, AClientsSelectionReachesTheRegistryAsGiven) {
  RMClassDef d = enumDef(0);
  RMRccp rccp(&d, start(), 0);
  addResource(rccp.getResourceTable(), handle(1), "$S", 1, 1);
  addResource(rccp.getResourceTable(), handle(2), "plain", 1, 2);
  // "$S" reads no argument: it is the text of the name compared.
  EXPECT_EQ(enumerate(rccp, "Name == \"$S\""), (Lines{"h1", "complete"}));
  EXPECT_EQ(enumerate(rccp, "Name == \"$S$RH$I$B\" || Count == 2"), (Lines{"h2", "complete"}));
}

TEST_F(Live, HandlesAreValidatedInRequestOrder) {
  RMClassDef d = enumDef(0);
  RMRmcp* rmcp = start();
  RMRccp rccp(&d, rmcp, 0);
  addResource(rccp.getResourceTable(), handle(1), "a", 1, 1);
  addResource(rccp.getResourceTable(), handle(3), "c", 1, 3);
  qz_resource_handle_t hs[] = {handle(1), handle(2), handle(3)};
  Log log;
  rccp.validateResourceHandles(new ValidateLog(&log), hs, 3);
  EXPECT_EQ(log.lines, (Lines{"h1", "h2 " + std::to_string(RM_E_INVALID_HANDLE), "h3", "complete"}));

  // Without a resource table the live control points answer.
  RMRccp bare(nullptr, "Kv.A", 7);
  new RMRcp(&hs[2], &bare, 1u);
  log.lines.clear();
  bare.validateResourceHandles(new ValidateLog(&log), hs, 3);
  EXPECT_EQ(log.lines, (Lines{"h1 " + std::to_string(RM_E_INVALID_HANDLE), "h2 " + std::to_string(RM_E_INVALID_HANDLE),
                              "h3", "complete"}));
}

struct Check {
  int id;
  std::string arg;
};
Check checkOf(cu_error_t* e) {
  Check c{errorId(e), ""};
  if (e != nullptr && e->cu_arg_cnt > 0 && e->cu_args[0].cu_arg_value.cu_str != nullptr)
    c.arg = e->cu_args[0].cu_arg_value.cu_str;
  cu_rel_error_1(e);
  return c;
}

TEST_F(Live, NamesArePlainAndUniqueByNodeOrAggregate) {
  RMClassDef d = enumDef(kelvo_rmf::RMCLASS_PLAIN_NAME | kelvo_rmf::RMCLASS_UNIQUE_NAME);
  RMRccp rccp(&d, start(), 0);
  kelvo_rmf::RMBaseTable* t = rccp.getResourceTable();
  const qz_resource_handle_t agg = handle(20, 0, true);
  addResource(t, handle(1, 5), "alpha", 1, 1);
  addResource(t, agg, "beta", 1, 2);
  addResource(t, handle(3, 6), "gamma", 1, 3);  // a constituent of agg
  qz_value_t key, member;
  qz_resource_handle_t h3 = handle(3, 6);
  key.ptr_rsrc_handle = &h3;
  member.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&agg);
  t->setFieldByKey(key, "AggregateResource", &member, QZ_RSRC_HANDLE_PTR);
  t->applyChanges(0);
  t->commitChanges();
  struct {
    const char* name;
    unsigned type;  // 0 fixed
    uint64_t node;
    const qz_resource_handle_t* aggregate;
    int error;
  } cases[] = {
      {"   ", 0, 5, nullptr, RMF_ERR_NAME_INVALID},
      {"a\"b", 0, 5, nullptr, RMF_ERR_NAME_INVALID},
      {"it's", 0, 5, nullptr, RMF_ERR_NAME_INVALID},
      {"", 0, 5, nullptr, RMF_ERR_NAME_INVALID},
      {"alpha", 0, 6, nullptr, 0},
      {"alpha", 0, 5, nullptr, RMF_ERR_NAME_NOT_UNIQUE},
      {"beta", 0, 5, nullptr, RMF_ERR_NAME_NOT_UNIQUE},
      {"alpha", 1, 0, nullptr, RMF_ERR_NAME_NOT_UNIQUE},
      {"gamma", 1, 0, &agg, 0},
      {"gamma", 1, 0, nullptr, RMF_ERR_NAME_NOT_UNIQUE},
      {"delta", 1, 0, &agg, 0},
      {"delta", 0, 5, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cu_error_t* e = reinterpret_cast<cu_error_t*>(1);
    rccp.validateName(nullptr, const_cast<char*>(c.name), c.type, c.node, c.aggregate, &e);
    Check got = checkOf(e);
    EXPECT_EQ(got.id, c.error);
    if (c.error != 0) {
      EXPECT_EQ(got.arg, c.name);
    }
  }
  // Without the class properties, or without a "Name" attribute, anything goes.
  RMClassDef open = enumDef(0);
  RMClassDef nameless = enumDef(kelvo_rmf::RMCLASS_PLAIN_NAME | kelvo_rmf::RMCLASS_UNIQUE_NAME);
  RMPersAttrDefs noName[] = {gResAttrs[0], gResAttrs[2]};
  nameless.pPersResAttrs = noName;
  nameless.persResAttrCount = 2;
  for (RMClassDef* other : {&open, &nameless}) {
    cu_error_t* e = nullptr;
    rccp.validateName(other, const_cast<char*>("  "), 0, 5, nullptr, &e);
    EXPECT_EQ(checkOf(e).id, 0);
  }
  RMRccp bare(nullptr, "Kv.A", 7);
  cu_error_t* e = nullptr;
  bare.validateName(nullptr, const_cast<char*>("x"), 0, 5, nullptr, &e);
  EXPECT_EQ(checkOf(e).id, RM_E_DEFINE_NOT_SUPPORTED);
}

rm_attribute_value_t value(int id, qz_data_type_t type) {
  rm_attribute_value_t v{};
  v.rm_attribute_id = id;
  v.rm_data_type = type;
  return v;
}

TEST_F(Live, DefineParametersAreCheckedAgainstTheDefinition) {
  RMClassDef d = enumDef(0);
  RMRccp rccp(&d, start(), RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES);
  const auto name = value(1, QZ_CHAR_PTR), count = value(3, QZ_UINT32);
  struct {
    std::vector<rm_attribute_value_t> values;
    int error;
    const char* arg;
  } cases[] = {
      {{name, count}, 0, ""},
      {{name, value(5, QZ_UINT32)}, RM_E_INVALID_ATTR_ID, ""},  // the attribute count itself
      {{name, value(-1, QZ_UINT32)}, RM_E_INVALID_ATTR_ID, ""},
      {{name, count, name}, RMF_ERR_ATTR_REPEATED, "Name"},
      {{value(1, QZ_UINT32)}, RM_E_DATA_TYPE, ""},
      {{name, value(0, QZ_RSRC_HANDLE_PTR)}, RM_E_INVALID_ATTR_ID, ""},  // not given at definition
      {{count}, RMF_ERR_ATTR_REQUIRED, "Name"},
      {{}, RMF_ERR_ATTR_REQUIRED, "Name"},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(i++);
    cu_error_t* e = nullptr;
    rccp.validateDefineParmsCommon(nullptr, nullptr, c.values.data(), unsigned(c.values.size()), &e);
    Check got = checkOf(e);
    EXPECT_EQ(got.id, c.error);
    EXPECT_EQ(got.arg, c.arg);
  }
  RMRccp bare(nullptr, "Kv.A", 7);
  cu_error_t* e = nullptr;
  bare.validateDefineParmsCommon(nullptr, nullptr, nullptr, 0, &e);
  EXPECT_EQ(checkOf(e).id, RM_E_DEFINE_NOT_SUPPORTED);
}

}  // namespace
