#include "QelDataVector.h"

#include <gtest/gtest.h>

namespace {

using Table = QelDataVector::OutMsg::Table;

// A handle owned by no dictionary, enough to be stored and compared.
struct LooseHandle : QelImmStr::Handle {
  explicit LooseHandle(const char* text) : Handle(QelImmStr::String(text)) {}
  QelImmStr::Dictionary* getDictionary() const override { return nullptr; }
};

TEST(OutMsgTable, RowsTakeDefinedColumnsAndSkipTheRest) {
  LooseHandle name("n"), qualifier("q");
  Table table{0x10, 0x20, 0x30};
  table.setData(0x10, nullptr, 5u);  // no row yet: nothing to fill
  EXPECT_EQ(0u, table.numberOfRows());

  table.addRow();
  table.setData(0x10, nullptr, &name);
  table.setData(0x20, nullptr, -2);
  table.setData(0x30, nullptr, 0u);          // 0 is not stored
  table.setData(0x40, nullptr, 7u);          // column not defined
  table.setData(0x20, &qualifier, 9u);       // unqualified table
  table.setData(0x30, nullptr, static_cast<QelImmStr::Handle*>(nullptr));
  table.addRow();
  table.setData(0x30, nullptr, 3u);

  ASSERT_EQ(2u, table.numberOfRows());
  EXPECT_EQ(&name, table.getHandle(0, 0x10));
  EXPECT_EQ(0xFFFFFFFEu, table.getNumber(0, 0x20));
  EXPECT_EQ(0u, table.getNumber(0, 0x30));
  EXPECT_EQ(nullptr, table.getHandle(0, 0x30));
  EXPECT_EQ(0u, table.getNumber(0, 0x40));
  EXPECT_EQ(nullptr, table.getHandle(1, 0x10));
  EXPECT_EQ(3u, table.getNumber(1, 0x30));
  EXPECT_EQ(0u, table.getNumber(2, 0x30));
}

}  // namespace
