#include "qz_cu_expr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz_cu_rsrc.h"

namespace {

// A row of columns: Name, Count (int32), Big (uint64), Ratio (float64),
// Data (binary), Handle, Nums (int32 array), Info (structured data with
// fields Port int32 and Host string), Infos (array of such).
struct Row {
  std::vector<std::pair<const char*, qz_data_type_t>> cols = {
      {"Name", QZ_CHAR_PTR}, {"Count", QZ_INT32}, {"Big", QZ_UINT64}, {"Ratio", QZ_FLOAT64},
      {"Data", QZ_BINARY_PTR}, {"Handle", QZ_RSRC_HANDLE_PTR}, {"Nums", QZ_INT32_ARRAY},
      {"Info", QZ_SD_PTR}, {"Infos", QZ_SD_PTR_ARRAY}, {"Opaque", QZ_SBS_PTR}};
  qz_value_t vals[10]{};
  char name[16] = "we\"b\\1";
  alignas(8) unsigned char bin[8] = {2, 0, 0, 0, 0xab, 0x01};
  qz_resource_handle_t handle{0x00010005u, {{0x10, 0x20, 0x30, 0x40}}};
  alignas(8) unsigned char nums[8 + 3 * 8]{};
  alignas(8) unsigned char info[8 + 2 * 16]{};
  alignas(8) unsigned char infos[8 + 2 * 8]{};
  char host[8] = "alpha";

  Row() {
    vals[0].ptr_char = name;
    vals[1].val_int32 = -7;
    vals[2].val_uint64 = 0xFFFFFFFFFFFFFFF0ull;
    vals[3].val_float64 = 0.5;
    vals[4].ptr_binary = reinterpret_cast<qz_binary_t*>(bin);
    vals[5].ptr_rsrc_handle = &handle;
    auto* a = reinterpret_cast<qz_array_t*>(nums);
    a->element_count = 3;
    a->elements[0].val_int32 = 1;
    a->elements[1].val_int32 = 5;
    a->elements[2].val_int32 = 9;
    vals[6].ptr_array = a;
    auto* sd = reinterpret_cast<qz_structured_data_t*>(info);
    sd->element_count = 2;
    sd->elements[0].data_type = QZ_INT32;
    sd->elements[0].value.val_int32 = 80;
    sd->elements[1].data_type = QZ_CHAR_PTR;
    sd->elements[1].value.ptr_char = host;
    vals[7].ptr_sd = sd;
    auto* sa = reinterpret_cast<qz_array_t*>(infos);
    sa->element_count = 2;
    sa->elements[0].ptr_sd = cu_ptr_empty_sd_1;
    sa->elements[1].ptr_sd = sd;
    vals[8].ptr_array = sa;
  }

  static int resolve(void* token, const char* n, size_t len, int32_t parent, cu_expr_name_t* out) {
    auto* row = static_cast<Row*>(token);
    if (parent == -1) {
      for (size_t i = 0; i < row->cols.size(); ++i)
        if (strlen(row->cols[i].first) == len && memcmp(row->cols[i].first, n, len) == 0) {
          *out = {row->cols[i].second, int32_t(i)};
          return 0;
        }
      return -1;
    }
    if (std::string(n, len) == "Port") *out = {QZ_INT32, 0};
    else if (std::string(n, len) == "Host") *out = {QZ_CHAR_PTR, 1};
    else return -1;
    return 0;
  }

  int match(const char* text) {
    cu_expr_t* e = nullptr;
    int rc = cu_comp_expr_1(text, 8, resolve, this, &e);
    if (rc != 0) return -rc;
    int result = -1;
    rc = cu_exec_expr_1(e, 8, vals, 10, &result);
    cu_free_expr_1(e, 0);
    return rc != 0 ? -rc : result;
  }
};

TEST(QzCuExpr, EvaluatesOverARow) {
  Row row;
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"Name == \"we\\\"b\\\\1\"", 1},
      {"Name != \"web\"", 1},
      {"Name < \"wf\" && Name > \"wd\"", 1},
      {"Count == -7", 1},
      {"Count < 0 || Name == \"x\"", 1},
      {"!(Count >= -7)", 0},
      {"Big == 0xFFFFFFFFFFFFFFF0", 1},
      {"Big > 9223372036854775807", 1},
      {"Count < Big", 1},  // signed against unsigned, no wrap
      {"Ratio == 0.5 && Ratio < 1 && Ratio > 5e-1 - 0", -CU_EXPR_SYNTAX},
      {"Ratio == 0.5 && Ratio < 1", 1},
      {"Ratio == \"0.5\"", 1},
      {"Data == \"0xab01\"", 1},
      {"Data < \"0xac\"", 1},
      {"Handle == \"0x0005 0x0001 0x00000010 0x00000020 0x00000030 0x00000040\"", 1},
      {"Handle != \"0x0005 0x0001 0x00000010 0x00000020 0x00000030 0x00000041\"", 1},
      {"Nums == 5", 1},
      {"Nums > 9", 0},
      {"Info.Port == 80 && Info.Host == \"alpha\"", 1},
      {"Infos.Host == \"alpha\"", 1},
      {"Infos.Port == 81", 0},
      {"((((Count == -7))))", 1},
      {"1 == 1 && \"a\" < \"b\"", 1},
      {"'*'=='*'", 1},
      {"Name != 'it\\'s'", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(row.match(c.text), c.expected) << c.text;
}

TEST(QzCuExpr, BadTextFailsWithTheThreadsError) {
  Row row;
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {"", CU_EXPR_SYNTAX},
      {"Name", CU_EXPR_SYNTAX},
      {"Name ==", CU_EXPR_SYNTAX},
      {"Name == \"abc", CU_EXPR_SYNTAX},
      {"Name == \"abc\\", CU_EXPR_SYNTAX},
      {"Name == 'abc\"", CU_EXPR_SYNTAX},
      {"(Count == 1", CU_EXPR_SYNTAX},
      {"Count == 1)", CU_EXPR_SYNTAX},
      {"Count == 1 &&", CU_EXPR_SYNTAX},
      {"Count === 1", CU_EXPR_SYNTAX},
      {"Count == 99999999999999999999", CU_EXPR_SYNTAX},
      {"Count == 12abc", CU_EXPR_SYNTAX},
      {"Count == 0x", CU_EXPR_SYNTAX},
      {"Nope == 1", CU_EXPR_UNKNOWN_NAME},
      {"Info.Nope == 1", CU_EXPR_UNKNOWN_NAME},
      {"Count.Port == 1", CU_EXPR_TYPE_MISMATCH},
      {"Name == 1", CU_EXPR_TYPE_MISMATCH},
      {"Count == \"seven\"", CU_EXPR_TYPE_MISMATCH},
      {"Data == \"0xabc\"", CU_EXPR_TYPE_MISMATCH},
      {"Handle < \"0x0005 0x0001 0x00000010 0x00000020 0x00000030 0x00000040\"", CU_EXPR_TYPE_MISMATCH},
      {"Handle == \"0x0005 0x0001\"", CU_EXPR_TYPE_MISMATCH},
      {"Info == 1", CU_EXPR_TYPE_MISMATCH},
      {"Opaque == \"x\"", CU_EXPR_TYPE_MISMATCH},
      {"Name == Count", CU_EXPR_TYPE_MISMATCH},
  };
  for (const Case& c : cases) {
    cu_reset_error_1();
    EXPECT_EQ(row.match(c.text), -c.rc) << c.text;
    cu_error_t* err = nullptr;
    cu_get_error_1(&err);
    EXPECT_EQ(err->cu_error_id, c.rc) << c.text;
    cu_rel_error_1(err);
  }
  std::string deep(5000, '(');
  EXPECT_EQ(row.match((deep + "Count == 1").c_str()), -CU_EXPR_SYNTAX);
  std::string nots(5000, '!');
  EXPECT_EQ(row.match((nots + "Count == 1").c_str()), -CU_EXPR_SYNTAX);
}

TEST(QzCuExpr, ExecutionChecksItsSlots) {
  Row row;
  cu_expr_t* e = nullptr;
  ASSERT_EQ(cu_comp_expr_1("Infos.Port == 80", 8, Row::resolve, &row, &e), 0);
  int m = -1;
  EXPECT_EQ(cu_exec_expr_1(e, 8, row.vals, 8, &m), CU_EXPR_NO_VALUE);
  EXPECT_EQ(cu_exec_expr_1(e, 4, row.vals, 10, &m), CU_EXPR_BAD_EXPR);
  EXPECT_EQ(cu_exec_expr_1(nullptr, 8, row.vals, 10, &m), CU_EXPR_BAD_EXPR);
  // A field whose stored type is of another kind than its definition.
  auto* sd = row.vals[7].ptr_sd;
  sd->elements[0].data_type = QZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = row.host;
  EXPECT_EQ(cu_exec_expr_1(e, 8, row.vals, 10, &m), CU_EXPR_BAD_VALUE);
  cu_free_expr_1(e, 0);
  EXPECT_NE(cu_comp_expr_1("Count == 1", 8, Row::resolve, &row, nullptr), 0);
  EXPECT_NE(cu_comp_expr_1(nullptr, 8, Row::resolve, &row, &e), 0);
  EXPECT_EQ(e, nullptr);
}

// Random and mutated texts compile or fail, never crash or read past the text.
TEST(QzCuExpr, RandomTextNeverCrashes) {
  Row row;
  std::mt19937 rng(35);
  const std::string alphabet = "NameCountInfo.PortHost \"\\()!=<>&|0x19-e.ab";
  const char* seeds[] = {"Name == \"a\" && (Count < 3 || !(Info.Port >= 0x10))", "Data == \"0xab01\""};
  for (int round = 0; round < 4000; ++round) {
    std::string t;
    if (round % 2 == 0) {
      size_t n = rng() % 40;
      for (size_t k = 0; k < n; ++k) t.push_back(alphabet[rng() % alphabet.size()]);
    } else {
      t = seeds[rng() % 2];
      for (int k = 0; k < 3; ++k) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
      if (rng() % 3 == 0) t.resize(rng() % t.size());
    }
    char* exact = new char[t.size() + 1];
    memcpy(exact, t.c_str(), t.size() + 1);
    int r = row.match(exact);
    EXPECT_TRUE(r == 0 || r == 1 || r < 0) << t;
    delete[] exact;
  }
}

TEST(QzCuTypes, CharacteristicsAndHandlesByNode) {
  EXPECT_EQ(cu_dtc_table_1[QZ_INT32] & CU_DTC_NUMERIC, CU_DTC_NUMERIC);
  EXPECT_EQ(cu_dtc_table_1[QZ_CHAR_PTR], CU_DTC_INDIRECT);
  EXPECT_EQ(cu_dtc_table_1[QZ_SD_PTR_ARRAY], CU_DTC_ARRAY | CU_DTC_INDIRECT);
  EXPECT_EQ(cu_dtc_table_1[QZ_NONE], 0);
  EXPECT_EQ(cu_dtc_base_types_1[QZ_FLOAT32_ARRAY], QZ_FLOAT32);
  EXPECT_EQ(cu_dtc_base_types_1[QZ_RSRC_HANDLE_PTR_ARRAY], QZ_RSRC_HANDLE_PTR);
  EXPECT_EQ(cu_ptr_empty_binary_1->length, 0u);
  EXPECT_EQ(cu_ptr_empty_sd_1->element_count, 0u);
  EXPECT_EQ(cu_ptr_empty_array_1->element_count, 0u);
  EXPECT_STREQ(cu_ptr_empty_char_1, "");

  const uint64_t node = 0x0123456789abcdefull;
  ct_resource_id_t ids[2];
  ASSERT_EQ(cu_gen_rsrc_ids_for_specified_node_1(node, ids, 2), 0);
  ct_resource_handle_t a = cu_mk_resource_handle_1(ids[0], 0x2a, 1);
  ct_resource_handle_t b = cu_mk_resource_handle_1(ids[1], 0x2a, 1);
  EXPECT_EQ(a.ct_header, 0x1002au);
  EXPECT_EQ(cu_get_resource_class_id_1(a), 0x2a);
  EXPECT_NE(cu_rsrc_is_fixed_1(a), 0);
  EXPECT_EQ(cu_get_resource_node_id_1(a), node);
  EXPECT_EQ(cu_rsrcs_are_same_1(a, b), 0);

  qz_resource_id_t agg;
  ASSERT_EQ(cu_gen_rsrc_ids_with_icid_1(&agg, 1), 0);
  ct_resource_id_t aggId;
  memcpy(&aggId, &agg, sizeof aggId);
  ct_resource_handle_t h = cu_mk_resource_handle_1(aggId, 7, 1);
  EXPECT_EQ(cu_rsrc_is_fixed_1(h), 0);
  EXPECT_EQ(cu_get_resource_node_id_1(h), 0u);

  char text[CU_RSRC_ID_STRING_SIZE];
  ASSERT_EQ(cu_rsrc_id_to_string_1(ids[0], text), 0);
  ct_resource_id_t back{};
  ASSERT_EQ(cu_rsrc_id_from_string_1(text, &back), 0);
  EXPECT_EQ(memcmp(&back, &ids[0], sizeof back), 0);

  char id[64];
  ASSERT_EQ(cu_get_cluster_ID_1("IW", id), 0);
  EXPECT_STREQ(id, "IW");
  cu_cluster_info_t info{};
  strcpy(info.cu_cluster_ID, "1a2b3c");
  strcpy(info.cu_cluster_name, "dom1");
  cu_test_set_cluster_info(&info);
  ASSERT_EQ(cu_get_cluster_ID_1("dom1", id), 0);
  EXPECT_STREQ(id, "1a2b3c");
  EXPECT_EQ(cu_get_cluster_ID_1("other", id), CU_CLUSTER_NOT_FOUND);
  cu_test_set_cluster_info(nullptr);
}

}  // namespace
