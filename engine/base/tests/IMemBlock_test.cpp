#include "base/IMemBlock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

char* newBlock(char fill) {
  char* b = static_cast<char*>(malloc(16));
  memset(b, fill, 16);
  return b;
}

TEST(IMemBlock, PushBackGrowsWithoutMovingBlocks) {
  IMemBlock mb;
  EXPECT_TRUE(mb.empty());
  for (int i = 0; i < 25; ++i) mb.push_back(newBlock(static_cast<char>('a' + i)));
  EXPECT_EQ(mb.size(), 25u);
  EXPECT_FALSE(mb.empty());
  for (unsigned i = 0; i < 25; ++i) EXPECT_EQ(mb[i][0], static_cast<char>('a' + i));
}

TEST(IMemBlock, ResizeOnlyShrinks) {
  IMemBlock mb;
  for (int i = 0; i < 15; ++i) mb.push_back(newBlock(static_cast<char>(i)));
  mb.resize(10);  // frees blocks 10 to 14 (ASan sees a leak otherwise)
  EXPECT_EQ(mb.size(), 10u);
  EXPECT_EQ(mb[9][0], 9);

  mb.resize(40);  // beyond the array's room: nothing changes
  EXPECT_EQ(mb.size(), 10u);

  // Growing again after the shrink reallocates from the reduced room.
  for (int i = 10; i < 31; ++i) mb.push_back(newBlock(static_cast<char>(i)));
  EXPECT_EQ(mb.size(), 31u);
  for (unsigned i = 0; i < 31; ++i) EXPECT_EQ(mb[i][0], static_cast<char>(i));

  mb.resize(0);
  EXPECT_TRUE(mb.empty());
  mb.push_back(newBlock('z'));
  EXPECT_EQ(mb[0][0], 'z');
}

TEST(IMemBlock, EraseFromIndex) {
  IMemBlock mb;
  for (int i = 0; i < 5; ++i) mb.push_back(newBlock(static_cast<char>(i)));
  mb._erase(7);  // beyond the blocks held: nothing
  EXPECT_EQ(mb.size(), 5u);
  mb._erase(2);
  EXPECT_EQ(mb.size(), 2u);
  EXPECT_EQ(mb[1][0], 1);
}

}  // namespace
