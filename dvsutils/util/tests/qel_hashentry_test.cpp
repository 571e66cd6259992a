#include "util/qel_hashentry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "util/qel_memory.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kLong45 = std::string(39, 'n') + "XYZUVW";  // 45 characters

// A bucket that releases its records with the matching delete function.
template <typename T, void (*Del)(T*)>
struct Bucket {
  Dictionary* d = qel_create_dicti(1);
  ~Bucket() {
    for (uint32_t i = 0; i < d->used; ++i) Del(static_cast<T*>(d->entries[i].string));
    qel_free_dict(d);
  }
  T* at(uint32_t i) const { return static_cast<T*>(d->entries[i].string); }
};
using VarBucket = Bucket<VarEntry, qel_deleteVarEntry>;
using LookupBucket = Bucket<LookupEntry, qel_deleteLookupEntry>;
using InstBucket = Bucket<InstEntry, qel_deleteInstEntry>;

TEST(HashEntry, RecordsKeepBoundedCopies) {
  VarBucket vb;
  vb.d = qel_addVarEntry(vb.d, 0x20010002, 7, kLong45.c_str(), "qual");
  vb.d = qel_addVarEntry(vb.d, 1, 8, nullptr, nullptr);
  VarEntry* v = vb.at(0);
  EXPECT_EQ(v->type, 0x20010002);
  EXPECT_EQ(v->value, 7u);
  EXPECT_EQ(std::string(v->name), kLong45.substr(0, 39));
  EXPECT_STREQ(v->qual->value, "qual");
  EXPECT_STREQ(vb.at(1)->name, "");
  ASSERT_NE(vb.at(1)->qual, nullptr);
  EXPECT_STREQ(vb.at(1)->qual->value, "");

  InstBucket ib;
  ib.d = qel_addInstEntry(ib.d, 0x108, "ABCDEFGHIJKLMNOPQRS", kLong45.c_str(), nullptr);
  EXPECT_STREQ(ib.at(0)->parm, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::string(ib.at(0)->name), kLong45.substr(0, 39));
  EXPECT_STREQ(ib.at(0)->comp->value, "");

  LookupBucket lb;
  lb.d = qel_addLookupEntry(lb.d, 0x10000, 5, kLong45.c_str());
  EXPECT_EQ(std::string(lb.at(0)->name), kLong45.substr(0, 39));
}

TEST(HashEntry, VariableLookupComparesFirst39Characters) {
  VarBucket b;
  b.d = qel_addVarEntry(b.d, 1, 1, "alpha", nullptr);
  b.d = qel_addVarEntry(b.d, 1, 2, kLong45.c_str(), nullptr);
  int32_t index = 99;
  EXPECT_EQ(qel_lookupHashEntry(b.d, kLong45.c_str(), &index), b.at(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(qel_lookupHashEntry(b.d, (kLong45.substr(0, 39) + "other").c_str(), &index), b.at(1));
  EXPECT_EQ(qel_lookupHashEntry(b.d, "alph", &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(qel_lookupHashEntry(b.d, "alpha", nullptr), b.at(0));
  EXPECT_EQ(qel_lookupHashEntry(b.d, nullptr, &index), nullptr);
}

TEST(HashEntry, InstructionLookupNeedsTheStoredName) {
  InstBucket b;
  b.d = qel_addInstEntry(b.d, 1, "", kLong45.c_str(), nullptr);
  EXPECT_EQ(qel_lookupHashIEntry(b.d, kLong45.c_str()), nullptr);
  EXPECT_EQ(qel_lookupHashIEntry(b.d, kLong45.substr(0, 39).c_str()), b.at(0));
}

TEST(HashEntry, LookupEntryKeyIsTypeAndValue) {
  LookupBucket b;
  b.d = qel_addLookupEntry(b.d, 0x10000, 5, "first");
  b.d = qel_addLookupEntry(b.d, 0x20000, 5, "second");
  EXPECT_EQ(qel_lookupHashLEntry(b.d, 5, 0x20000), b.at(1));
  EXPECT_EQ(qel_lookupHashLEntry(b.d, 5, 0x10000), b.at(0));
  EXPECT_EQ(qel_lookupHashLEntry(b.d, 6, 0x10000), nullptr);
}

// Buckets may hold empty references (left by an enter-by-reference); lookups
// and dumps pass over them and keep the positions of the others.
TEST(HashEntry, WalkersSkipEmptyReferences) {
  VarBucket vb;
  vb.d = qel_add_refentry(vb.d, nullptr);
  vb.d = qel_addVarEntry(vb.d, 0x10002, 42, "x", "q");
  int32_t index;
  EXPECT_EQ(qel_lookupHashEntry(vb.d, "x", &index), vb.at(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(qel_lookupHashEntry(vb.d, "y", &index), nullptr);

  LookupBucket lb;
  lb.d = qel_add_refentry(lb.d, nullptr);
  lb.d = qel_addLookupEntry(lb.d, 0, 0, "zero");
  EXPECT_EQ(qel_lookupHashLEntry(lb.d, 0, 0), lb.at(1));

  InstBucket ib;
  ib.d = qel_add_refentry(ib.d, nullptr);
  ib.d = qel_addInstEntry(ib.d, 0x108, "\x01\x01", "Load", "cmp");
  EXPECT_EQ(qel_lookupHashIEntry(ib.d, "Load"), ib.at(1));

  CaptureStdout();
  qel_dumpHashEntries(vb.d);
  qel_dumpLookupEntries(lb.d, 0);
  qel_dumpInstEntries(ib.d, 0);
  EXPECT_EQ(GetCapturedStdout(),
            "E 1: T 10002, V 42, N x, Q q\n"
            "E 1: T 0, V 0, N zero\n"
            "E 1: V 108, P 2, N Load, C cmp\n");
}

// Buckets may hold empty references, and tearing a bucket down hands each one
// to the delete function. A null is skipped: the process goes on to release
// the real records beside it and ends normally with nothing reported (a
// dereference or a bad release would end it by signal with a report).
TEST(HashEntry, DeleteIgnoresNull) {
  EXPECT_EXIT(
      {
        {
          VarBucket vb;
          vb.d = qel_add_refentry(vb.d, nullptr);
          vb.d = qel_addVarEntry(vb.d, 1, 2, "v", "q");
          LookupBucket lb;
          lb.d = qel_add_refentry(lb.d, nullptr);
          lb.d = qel_addLookupEntry(lb.d, 1, 2, "l");
          InstBucket ib;
          ib.d = qel_add_refentry(ib.d, nullptr);
          ib.d = qel_addInstEntry(ib.d, 1, "p", "i", "c");
        }  // each bucket hands its null and its record to the delete function
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(HashEntry, KindedLookupCutsInstructionNames) {
  InstBucket b;
  b.d = qel_addInstEntry(b.d, 1, "\x03", kLong45.c_str(), nullptr);
  VarBucket v;
  v.d = qel_addHashEntry(v.d, 0x50001, 7, kLong45.c_str(), "q");
  int32_t pos = 5;
  EXPECT_EQ(_qel_lookupHashEntry(b.d, 3, kLong45.c_str(), 0, 0, nullptr), b.at(0));
  EXPECT_EQ(_qel_lookupHashEntry(v.d, 1, kLong45.c_str(), 0, 0, &pos), v.at(0));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(_qel_lookupHashEntry(v.d, 9, "x", 0, 0, nullptr), nullptr);
}

TEST(HashEntry, SortsByValueTypeAndName) {
  InstBucket ib;
  for (int v : {0x0311, 0x0101, 0x8001}) ib.d = qel_addInstEntry(ib.d, v, nullptr, std::to_string(v).c_str(), nullptr);
  qel_sortInstEntries(ib.d);
  EXPECT_EQ(ib.at(0)->value, 0x0101);
  EXPECT_EQ(ib.at(2)->value, 0x8001);

  VarBucket vb;
  vb.d = qel_addVarEntry(vb.d, 0x50001, 3, "c", nullptr);
  vb.d = qel_addVarEntry(vb.d, 0x10001, 9, "a", nullptr);
  vb.d = qel_addVarEntry(vb.d, 0x50001, 1, "b", nullptr);
  qel_sortVarEntries(vb.d);
  EXPECT_STREQ(vb.at(0)->name, "a");
  EXPECT_STREQ(vb.at(1)->name, "b");
  qel_sortHashEntries(vb.d);
  EXPECT_STREQ(vb.at(2)->name, "c");
  DictEntry x = vb.d->entries[0], y = vb.d->entries[1];
  EXPECT_NE(qel_compareHashEntries2(&x, &y), 0);
  EXPECT_EQ(qel_compareHashEntries2(&x, &x), 0);
}

TEST(HashEntry, GeneratorDumpsAreInitializerRows) {
  InstBucket ib;
  ib.d = qel_addInstEntry(ib.d, 0x0108, "\x01\x01", "SetUserBranchCondition", nullptr);
  ib.d = qel_addInstEntry(ib.d, 0x0105, "", "Evaluate", nullptr);
  CaptureStdout();
  qel_dumpInstEntries(ib.d, 1);
  EXPECT_EQ(GetCapturedStdout(),
            "{264,{1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0},\"SetUserBranchCondition\"},\n"
            "{261,{0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0},\"Evaluate\"}\n");
  VarBucket vb;
  vb.d = qel_addVarEntry(vb.d, 0x30003, 0xc, "msg.1", "say \"hi\"\\");
  CaptureStdout();
  qel_dumpVarEntries(vb.d, 1);
  EXPECT_EQ(GetCapturedStdout(), "{196611,0xc,\"msg.1\",\"say \\\"hi\\\"\\\\\"}\n");
  LookupBucket lb;
  lb.d = qel_addLookupEntry(lb.d, 0x50000, 0x300, "comp.0opEquals");
  CaptureStdout();
  qel_dumpLookupEntries(lb.d, 1);
  qel_dumpLookupEntries(lb.d, 0);
  EXPECT_EQ(GetCapturedStdout(), "{327680,0x300,\"comp.0opEquals\"}\nE 0: T 50000, V 768, N comp.0opEquals\n");
}

}  // namespace
