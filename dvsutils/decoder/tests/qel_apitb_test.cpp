/*
 * Checks that repeated requests hand out the same function table, that a refused request still
 * leaves it filled, and which codec function sits in which slot. The order of the steps matters:
 * the callback given by the first call must stay in slot 34 until initQELFunctionTable replaces
 * it.
 */
#include "decoder/qel_apitb.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"
#include "decoder/qel_state.h"

namespace {

const char* first() { return "first"; }
const char* second() { return "second"; }

TEST(ApiTableTest, OneTableFilledOnce) {
  char buffer[QEL_API_OPTION_SIZE(3)];
  memset(buffer, 'x', sizeof buffer);
  // A null name is refused without touching the buffer, so the fill byte survives, yet this call
  // already stores first in slot 34.
  EXPECT_EQ(getQELFunctionTablePtrOption(nullptr, buffer, first), nullptr);
  EXPECT_EQ(buffer[0], 'x');
  qel_api_tb* t = cvQELFunctionTablePtr;
  ASSERT_NE(t, nullptr);  // the table exists after a refused request
  EXPECT_EQ(getQELFunctionTablePtrOption("opt", nullptr, second), nullptr);
  EXPECT_EQ(getQELFunctionTablePtr(second), t);
  EXPECT_EQ(reinterpret_cast<qel_event_callback>(t->slot[34])(), std::string("first"));

  EXPECT_EQ(getQELFunctionTablePtrOption("opt", buffer, second), buffer);
  char expect[64];
  snprintf(expect, sizeof expect, "-D%s=%li", "opt", static_cast<long>(reinterpret_cast<intptr_t>(t)));
  EXPECT_STREQ(buffer, expect);

  EXPECT_EQ(t->slot[1], reinterpret_cast<qel_api_fn>(qel_dec_allocate_col));
  EXPECT_EQ(t->slot[13], reinterpret_cast<qel_api_fn>(qel_accessEntryByCursor));
  EXPECT_EQ(t->slot[24], reinterpret_cast<qel_api_fn>(qel_preprocessStream));
  EXPECT_EQ(t->slot[33], reinterpret_cast<qel_api_fn>(qel_state_getCommonDesiredState));
  EXPECT_EQ(t->slot[0], reinterpret_cast<qel_api_fn>(qel_init));
  EXPECT_EQ(t->slot[28], reinterpret_cast<qel_api_fn>(qel_new_instruction_stream));
  EXPECT_EQ(t->slot[29], reinterpret_cast<qel_api_fn>(qel_close_instruction_stream));
  EXPECT_EQ(t->slot[30], reinterpret_cast<qel_api_fn>(qel_encodeBuffer));
  // Unlike the getters above, a direct fill overwrites the callback of a table already filled.
  initQELFunctionTable(second);
  EXPECT_EQ(reinterpret_cast<qel_event_callback>(t->slot[34])(), std::string("second"));
  // With no padding or extra fields, slot i lies at byte i * sizeof(void*).
  EXPECT_EQ(sizeof(qel_api_tb), QEL_API_TB_SLOTS * sizeof(void*));
}

}  // namespace
