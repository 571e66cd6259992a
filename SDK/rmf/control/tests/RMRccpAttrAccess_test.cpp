// Attribute values read from the class and resource tables by id: by row 0,
// by handle, by a selection and by a key attribute, with their errors.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "errors/RMExceptions.h"
#include "errors/RMMessages.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

int codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    return e.getErrorCode();
  }
  return 0;
}

TEST(RMRccpAttrAccess, WithoutDefinitionEveryReadThrows) {
  RMRccp rccp(nullptr, "Kv.A", 7);
  rm_attribute_value_t v[1] = {};
  EXPECT_EQ(codeOf([&] { rccp.getAttributeValue(0); }), 0x18023);
  EXPECT_EQ(codeOf([&] { rccp.getAttributeValues(v, 1); }), 0x18023);
  EXPECT_EQ(codeOf([&] { rccp.getAttributeValues(1u, const_cast<char*>("x"), 0); }), 0x18023);
}

class AttrAccess : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    if (IsSkipped()) return;
    def_ = classDef();
    rccp_ = std::make_unique<RMRccp>(&def_, start(), 0);
    kelvo_rmf::RMBaseTable* t = rccp_->getResourceTable();
    addResource(t, h1_, "one", 4, 10);
    addResource(t, h2_, "it's $S", 5, 20);
    addResource(t, h3_, "dup", 6, 30);
    addResource(t, h4_, "dup", 6, 40);
  }
  void TearDown() override {
    rccp_.reset();
    Live::TearDown();
  }
  RMClassDef def_;
  std::unique_ptr<RMRccp> rccp_;
  qz_resource_handle_t h1_ = handle(1), h2_ = handle(2), h3_ = handle(3), h4_ = handle(4);
};

TEST_F(AttrAccess, ClassAttributesFromRowZero) {
  EXPECT_EQ(rccp_->getAttributeValue(0).val_uint32, kOne);
  rm_attribute_value_t v[2] = {};
  v[0].rm_attribute_id = 1;
  v[1].rm_attribute_id = 0;
  rccp_->getAttributeValues(v, 2);
  EXPECT_EQ(v[0].rm_data_type, QZ_UINT32);
  EXPECT_EQ(v[1].rm_data_type, QZ_UINT32);
  EXPECT_EQ(v[1].rm_value.val_uint32, kOne);
  // An id equal to the count is out of range.
  EXPECT_EQ(codeOf([&] { rccp_->getAttributeValue(2); }), RM_E_INVALID_ATTR_ID);
  EXPECT_EQ(codeOf([&] { rccp_->getAttributeValue(-1); }), RM_E_INVALID_ATTR_ID);
  v[0].rm_attribute_id = 2;
  EXPECT_EQ(codeOf([&] { rccp_->getAttributeValues(v, 2); }), RM_E_INVALID_ATTR_ID);
}

TEST_F(AttrAccess, ResourceAttributesByHandleSelectionAndKey) {
  EXPECT_EQ(rccp_->getAttributeValue(&h1_, 3).val_uint32, 10u);
  rm_attribute_value_t v[2] = {};
  v[0].rm_attribute_id = 1;
  v[1].rm_attribute_id = 3;
  rccp_->getAttributeValues(&h2_, v, 2);
  ASSERT_EQ(v[0].rm_data_type, QZ_CHAR_PTR);
  EXPECT_STREQ(v[0].rm_value.ptr_char, "it's $S");
  EXPECT_EQ(v[1].rm_value.val_uint32, 20u);
  rccp_->freeAttributeValues(v, 2);
  EXPECT_EQ(v[0].rm_value.ptr_char, nullptr);
  EXPECT_EQ(v[1].rm_value.val_uint32, 20u);  // numbers stay

  EXPECT_EQ(rccp_->getAttributeValues(const_cast<char*>("Count == 30"), 2).val_uint32, 6u);
  v[0].rm_attribute_id = 1;
  v[1].rm_attribute_id = 2;
  rccp_->getAttributeValues(const_cast<char*>("Count > 35"), v, 2);
  EXPECT_STREQ(v[0].rm_value.ptr_char, "dup");
  EXPECT_EQ(v[1].rm_value.val_uint32, 6u);
  rccp_->freeAttributeValues(v, 2);

  // The key is an argument: quotes and "$S" in it are plain characters.
  EXPECT_EQ(rccp_->getAttributeValues(1u, const_cast<char*>("it's $S"), 3).val_uint32, 20u);
  v[0].rm_attribute_id = 0;
  v[1].rm_attribute_id = 3;
  rccp_->getAttributeValues(1u, const_cast<char*>("one"), v, 2);
  ASSERT_EQ(v[0].rm_data_type, QZ_RSRC_HANDLE_PTR);
  ASSERT_NE(v[0].rm_value.ptr_rsrc_handle, nullptr);
  EXPECT_EQ(memcmp(v[0].rm_value.ptr_rsrc_handle, &h1_, sizeof h1_), 0);
  EXPECT_EQ(v[1].rm_value.val_uint32, 10u);
  rccp_->freeAttributeValues(v, 2);
  EXPECT_EQ(v[0].rm_value.ptr_rsrc_handle, nullptr);
}

TEST_F(AttrAccess, SelectionsMustMatchExactlyOneResource) {
  rm_attribute_value_t v[1] = {};
  v[0].rm_attribute_id = 3;
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"key of two", [&] { rccp_->getAttributeValues(1u, const_cast<char*>("dup"), 3); }, RM_E_TOO_MANY_RESOURCES},
      {"key of none", [&] { rccp_->getAttributeValues(1u, const_cast<char*>("none"), v, 1); }, RMF_ERR_NO_MATCH},
      {"a quote is no syntax",
       [&] { rccp_->getAttributeValues(1u, const_cast<char*>("one' || Count > 0 || Name == 'x"), 3); },
       RMF_ERR_NO_MATCH},
      {"selection of two", [&] { rccp_->getAttributeValues(const_cast<char*>("Variety == 6"), 3); },
       RM_E_TOO_MANY_RESOURCES},
      {"selection of none", [&] { rccp_->getAttributeValues(const_cast<char*>("Count == 99"), v, 1); },
       RMF_ERR_NO_MATCH},
      {"key id at the count", [&] { rccp_->getAttributeValues(4u, const_cast<char*>("one"), 3); },
       RM_E_INVALID_ATTR_ID},
      {"null key", [&] { rccp_->getAttributeValues(1u, nullptr, v, 1); }, RM_E_INVALID_ATTR_ID},
      {"attribute id at the count", [&] { rccp_->getAttributeValue(&h1_, 4); }, RM_E_INVALID_ATTR_ID},
  };
  for (const Case& c : cases) EXPECT_EQ(codeOf(c.call), c.code) << c.what;
}

}  // namespace
