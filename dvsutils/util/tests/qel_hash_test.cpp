#include "util/qel_hash.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "util/qel_memory.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr int32_t kProt = static_cast<int32_t>(QEL_ENTRY_PROTECTED);

// A table of one kind, destroyed with its entries.
struct Table {
  qel_hash_data* t;
  Table(uint32_t size, int32_t kind) : t(qel_hash_create(size, kind)) {}
  ~Table() {
    if (t != nullptr) qel_hash_destroy(t, 1);
  }
  Dictionary* bucket(const char* name) const { return t->buckets[qel_hash_func(name, t->size)]; }
};

TEST(HashCreate, BucketCountIsTheNextAcceptedOddNumber) {
  struct Case {
    uint32_t request, buckets;
  };
  // 25 is taken: divisors are tried only while d * d < n.
  for (Case c : {Case{100, 101}, {2, 5}, {3, 5}, {8, 11}, {0, 1}, {1, 1}, {24, 25}, {1000, 1009}}) {
    qel_hash_data* t = qel_hash_create(c.request, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.buckets) << c.request;
    EXPECT_EQ(t->type, 1);
    for (uint32_t i = 0; i < t->size; ++i) {
      EXPECT_EQ(t->buckets[i]->len, 1u);
      EXPECT_EQ(t->buckets[i]->size_inc, 1u);
      EXPECT_EQ(t->buckets[i]->used, 0u);
    }
    EXPECT_EQ(qel_hash_destroy(t, 0), 0);
  }
}

TEST(HashCreate, IsPrimeFollowsItsRule) {
  for (uint32_t n : {1u, 2u, 5u, 7u, 11u, 13u, 25u, 49u, 101u, 1009u}) EXPECT_EQ(isprime(n), 1) << n;
  for (uint32_t n : {0u, 3u, 6u, 9u, 15u, 27u, 35u, 1001u}) EXPECT_EQ(isprime(n), 0) << n;
}

TEST(HashFunc, SumsBytesAndFoldsWordsBase5) {
  EXPECT_EQ(qel_hash_func("ab", 101), (97u + 98u) % 101);
  EXPECT_EQ(qel_hash_func("ab", 101), qel_hash_func("ba", 101));
  EXPECT_EQ(qel_hash_func("\xff", 1000), 255u);  // bytes count unsigned
  EXPECT_EQ(qel_hash_func("", 7), 0u);
  EXPECT_EQ(qel_hash_func2(1, 0, 100003), 125u);           // value byte 0 after the four type bytes
  EXPECT_EQ(qel_hash_func2(0, 1, 100003), 78125u);          // type byte 0 comes first
  EXPECT_EQ(qel_hash_func2(0x100, 0, 100003), 25u);         // value byte 1
  EXPECT_EQ(qel_hash_func2(0xFFFFFFFF, 0xFFFFFFFF, 1u << 31), (255u * 97656u) % (1u << 31));
}

TEST(HashVar, EnterFindOverwrite) {
  Table tab(100, 1);
  EXPECT_EQ(qel_hash_searchv(tab.t, "ab", "q1", 5, 0x10002, _ENTER, nullptr), nullptr);
  EXPECT_EQ(qel_hash_searchv(tab.t, "ba", nullptr, 6, 0x10002, _ENTER, nullptr), nullptr);
  VarRef ref{-1, -1};
  VarEntry* ab = qel_hash_searchv(tab.t, "ab", nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ref.bucket, 94);
  EXPECT_EQ(ref.index, 0);
  EXPECT_EQ(ab->value, 5u);
  EXPECT_STREQ(ab->qual->value, "q1");
  EXPECT_EQ(qel_hash_get(tab.t, ref), ab);
  VarEntry* ba = qel_hash_searchv(tab.t, "ba", nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(ba, nullptr);
  EXPECT_NE(ba, ab);
  EXPECT_EQ(ref.index, 1);
  EXPECT_EQ(tab.bucket("ab")->used, 2u);

  ref = VarRef{-1, -1};
  EXPECT_EQ(qel_hash_searchv(tab.t, "ab", nullptr, -1, 0x10003, _ENTER, &ref), ab);
  EXPECT_EQ(ref.index, 0);
  EXPECT_EQ(ab->type, 0x10003);
  EXPECT_EQ(ab->value, 0xFFFFFFFFu);
  EXPECT_STREQ(ab->qual->value, "");
  EXPECT_EQ(qel_hash_searchv(tab.t, "ab", "q2", 1, 3, _ENTERBYREF, nullptr), ab);
  EXPECT_STREQ(ab->qual->value, "q2");
  EXPECT_EQ(tab.bucket("ab")->used, 2u);
  EXPECT_EQ(qel_hash_searchv(tab.t, "abc", nullptr, 0, 0, _FIND, nullptr), nullptr);
}

TEST(HashVar, ProtectionAndDelete) {
  Table tab(10, 1);
  qel_hash_searchv(tab.t, "p", "keep", 1, kProt | 2, _ENTER, nullptr);
  VarEntry* p = qel_hash_searchv(tab.t, "p", "new", 9, 2, _ENTER, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, kProt | 2);
  EXPECT_EQ(p->value, 1u);
  EXPECT_STREQ(p->qual->value, "keep");
  EXPECT_EQ(qel_hash_searchv(tab.t, "p", nullptr, 0, 0, _DELETE, nullptr), p);
  EXPECT_EQ(p->type, kProt | 2);
  EXPECT_EQ(qel_hash_searchv(tab.t, "p", "new", 9, kProt | 4, _ENTER, nullptr), p);
  EXPECT_EQ(p->type, kProt | 4);
  EXPECT_EQ(p->value, 9u);

  qel_hash_searchv(tab.t, "u", nullptr, 3, 2, _ENTER, nullptr);
  VarEntry* u = qel_hash_searchv(tab.t, "u", nullptr, 0, 0, _DELETE, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->type, 0);
  EXPECT_EQ(qel_hash_searchv(tab.t, "u", nullptr, 0, 0, _FIND, nullptr), u);
  EXPECT_EQ(qel_hash_searchv(tab.t, "none", nullptr, 0, 0, _DELETE, nullptr), nullptr);
}

TEST(HashVar, LongNamesAreCutButMatchOnTheFirst39) {
  Table tab(100, 1);
  std::string name = std::string(39, 'v') + "tail";
  qel_hash_searchv(tab.t, name.c_str(), nullptr, 1, 1, _ENTER, nullptr);
  VarEntry* e = qel_hash_searchv(tab.t, name.c_str(), nullptr, 0, 0, _FIND, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->name), name.substr(0, 39));
}

// Enter-by-reference of an absent name leaves an empty reference in the
// bucket; finding, printing, getting, rehashing and destroying step over it.
TEST(HashVar, EmptyReferencesAreSkipped) {
  Table tab(100, 1);
  EXPECT_EQ(qel_hash_searchv(tab.t, "ab", nullptr, 1, 1, _ENTERBYREF, nullptr), nullptr);
  ASSERT_EQ(tab.bucket("ab")->used, 1u);
  EXPECT_EQ(tab.bucket("ab")->entries[0].string, nullptr);
  EXPECT_EQ(qel_hash_searchv(tab.t, "ab", nullptr, 0, 0, _FIND, nullptr), nullptr);
  EXPECT_EQ(qel_hash_get(tab.t, VarRef{94, 0}), nullptr);
  qel_hash_searchv(tab.t, "ba", "q", 7, 1, _ENTER, nullptr);
  VarRef ref{};
  VarEntry* ba = qel_hash_searchv(tab.t, "ba", nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(ref.index, 1);

  CaptureStdout();
  qel_hash_print(tab.t);
  EXPECT_EQ(GetCapturedStdout(), "bucket  94\nE 1: T 1, V 7, N ba, Q q\n");

  qel_hash_data* big = qel_hash_create(1000, 1);
  qel_hash_rehash(big, tab.t);
  tab.t = big;
  EXPECT_EQ(qel_hash_searchv(big, "ba", nullptr, 0, 0, _FIND, &ref), ba);
  EXPECT_EQ(ref.bucket, 195);
  EXPECT_EQ(ref.index, 0);
  EXPECT_EQ(big->buckets[195]->used, 1u);
  // Destroying with its entries passes over a placeholder too.
  EXPECT_EQ(qel_hash_searchv(big, "zz", nullptr, 0, 0, _ENTERBYREF, nullptr), nullptr);
  EXPECT_EQ(big->buckets[qel_hash_func("zz", big->size)]->used, 1u);
}

TEST(HashVar, GetChecksKindAndPlace) {
  Table tab(10, 1);
  qel_hash_searchv(tab.t, "a", nullptr, 1, 1, _ENTER, nullptr);
  VarRef ref{};
  VarEntry* a = qel_hash_searchv(tab.t, "a", nullptr, 0, 0, _FIND, &ref);
  EXPECT_EQ(qel_hash_get(tab.t, ref), a);
  for (VarRef bad : {VarRef{-1, 0}, VarRef{11, 0}, VarRef{ref.bucket, 1}, VarRef{ref.bucket, -1}})
    EXPECT_EQ(qel_hash_get(tab.t, bad), nullptr);
  EXPECT_EQ(qel_hash_getg(tab.t, ref), nullptr);
}

TEST(HashSearch, UnknownActionAndWrongKind) {
  Table tab(10, 1);
  auto bogus = static_cast<_ACTION>(7);
  CaptureStderr();
  EXPECT_EQ(qel_hash_searchv(tab.t, "x", nullptr, 1, 1, bogus, nullptr), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "qel_hash: should never come here !!\n");
  EXPECT_EQ(tab.bucket("x")->used, 0u);
  qel_hash_searchv(tab.t, "x", nullptr, 1, 1, _ENTER, nullptr);
  VarEntry* x = qel_hash_searchv(tab.t, "x", "o", 2, 2, bogus, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value, 2u);

  EXPECT_EQ(qel_hash_searchl(tab.t, "x", 1, 1, _ENTER), nullptr);
  EXPECT_EQ(qel_hash_searchg(tab.t, "x", 1, 0, nullptr, _ENTER, nullptr), nullptr);
  EXPECT_EQ(qel_hash_searchd(tab.t, nullptr, "x", _ENTER), 0u);
  CaptureStdout();
  EXPECT_EQ(qel_hash_searchi(tab.t, "x", nullptr, nullptr, 1, _ENTER), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "HALLO\n");
  uint32_t used = 0;
  for (uint32_t i = 0; i < tab.t->size; ++i) used += tab.t->buckets[i]->used;
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(qel_hash_searchv(nullptr, "x", nullptr, 0, 0, _FIND, nullptr), nullptr);
}

TEST(HashLookup, KeyedByValueAndType) {
  Table tab(50, 2);
  EXPECT_EQ(qel_hash_searchl(tab.t, "one", 42, 0x10000, _ENTER), nullptr);
  EXPECT_EQ(qel_hash_searchl(tab.t, "two", 42, 0x20000, _ENTER), nullptr);
  LookupEntry* one = qel_hash_searchl(tab.t, nullptr, 42, 0x10000, _FIND);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->name, "one");
  EXPECT_EQ(qel_hash_searchl(tab.t, "uno", 42, 0x10000, _ENTER), one);
  EXPECT_STREQ(one->name, "uno");
  EXPECT_EQ(qel_hash_searchl(tab.t, nullptr, 42, 0x10000, _DELETE), nullptr);
  EXPECT_EQ(one->type, 0x10000u);
  EXPECT_STREQ(qel_getTableVar(tab.t, 42, 2), "two");

  CaptureStderr();
  EXPECT_EQ(qel_getTableVar(tab.t, 42, 3), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "invalid column 2a, 3\n");
}

TEST(HashInst, EnterAndOverwrite) {
  Table tab(20, 3);
  EXPECT_EQ(qel_hash_searchi(tab.t, "Load", "\x01\x02", "cmp", 0x108, _ENTER), nullptr);
  InstEntry* e = qel_hash_searchi(tab.t, "Load", nullptr, nullptr, 0, _FIND);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 0x108);
  EXPECT_STREQ(e->parm, "\x01\x02");
  EXPECT_STREQ(e->comp->value, "cmp");
  EXPECT_EQ(qel_hash_searchi(tab.t, "Load", nullptr, nullptr, 0x109, _ENTER), e);
  EXPECT_EQ(e->value, 0x109);
  EXPECT_STREQ(e->parm, "\x01\x02");
  EXPECT_STREQ(e->comp->value, "");
  EXPECT_EQ(qel_hash_searchi(tab.t, "Load", "0123456789abcdefgh", "c2", 1, _ENTER), e);
  EXPECT_STREQ(e->parm, "0123456789abcde");
  EXPECT_STREQ(e->comp->value, "c2");
  EXPECT_EQ(qel_hash_searchi(tab.t, "Load", nullptr, nullptr, 0, _DELETE), nullptr);
  EXPECT_EQ(qel_hash_searchi(tab.t, "Load", nullptr, nullptr, 0, _FIND), e);
}

TEST(HashIndex, IndexesIntoATextDictionary) {
  Table tab(10, 4);
  Dictionary* texts = qel_create_dicti(1);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "abc", _FIND), 0u);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "abc", _ENTER), 0u);
  texts = qel_add_refentry(texts, const_cast<char*>("abc"));
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "cba", _ENTER), 1u);  // same bucket, other text
  texts = qel_add_refentry(texts, const_cast<char*>("cba"));
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "abc", _FIND), 0u);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "cba", _FIND), 1u);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "abc", _ENTER), 0u);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "bca", _FIND), 2u);
  EXPECT_EQ(tab.bucket("abc")->used, 2u);
  CaptureStderr();
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "cba", _DELETE), 1u);
  EXPECT_EQ(qel_hash_searchd(tab.t, texts, "zzz", _DELETE), 2u);
  EXPECT_EQ(GetCapturedStderr(), "qel_hash: should never come here !!\n");
  qel_free_dict(texts);
}

TEST(HashGeneric, PayloadCopiesAndOverwrite) {
  Table tab(10, 5);
  const char first[] = "abcd";
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 1, 4, first, _ENTER, nullptr), nullptr);
  VarRef ref{};
  GenericEntry* g = qel_hash_searchg(tab.t, "g", 0, 0, nullptr, _FIND, &ref);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(qel_hash_getg(tab.t, ref), g);
  EXPECT_EQ(qel_hash_get(tab.t, ref), nullptr);
  EXPECT_STREQ(g->name->value, "g");
  ASSERT_EQ(g->payLoadSize, 4u);
  EXPECT_NE(g->payLoad, static_cast<const void*>(first));
  EXPECT_EQ(memcmp(g->payLoad, first, 4), 0);

  // A size of 0 keeps the payload; a new one replaces it with its own size.
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 2, 0, nullptr, _ENTER, nullptr), g);
  EXPECT_EQ(g->type, 2u);
  EXPECT_EQ(g->payLoadSize, 4u);
  const char longer[] = "0123456789";
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 3, sizeof longer, longer, _ENTER, nullptr), g);
  ASSERT_EQ(g->payLoadSize, sizeof longer);
  EXPECT_STREQ(static_cast<const char*>(g->payLoad), longer);
  // The entry's own payload may be given as the new one.
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 3, 4, g->payLoad, _ENTER, nullptr), g);
  EXPECT_EQ(memcmp(g->payLoad, "0123", 4), 0);

  qel_hash_searchg(tab.t, "g", QEL_ENTRY_PROTECTED, 0, nullptr, _ENTER, nullptr);
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 9, 1, "z", _ENTER, nullptr), g);
  EXPECT_EQ(g->type, QEL_ENTRY_PROTECTED);
  EXPECT_EQ(qel_hash_searchg(tab.t, "g", 0, 0, nullptr, _DELETE, nullptr), g);
  EXPECT_EQ(g->type, QEL_ENTRY_PROTECTED);
  qel_hash_searchg(tab.t, "h", 7, 0, nullptr, _ENTER, nullptr);
  GenericEntry* h = qel_hash_searchg(tab.t, "h", 0, 0, nullptr, _DELETE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, 0u);
  EXPECT_EQ(h->payLoad, nullptr);
}

TEST(HashGeneric, BucketFunctions) {
  Dictionary* b = qel_create_dicti(1);
  b = qel_add_refentry(b, nullptr);
  b = qel_addGenericEntry(b, "one", 0x11, 2, "xy");
  b = qel_addGenericEntry(b, "two", 0x22, 0, nullptr);
  int32_t index = 0;
  auto* two = qel_lookupGenericEntry(b, "two", &index);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(qel_lookupGenericEntry(b, "three", &index), nullptr);
  EXPECT_EQ(index, -1);
  auto* one = static_cast<GenericEntry*>(b->entries[1].string);
  char line[200];
  snprintf(line, sizeof line, "E 1: T 11, N one, PSize 2, P %p\nE 2: T 22, N two, PSize 0, P %p\n", one->payLoad,
           static_cast<void*>(nullptr));
  CaptureStdout();
  qel_dumpGenericEntries(b);
  EXPECT_EQ(GetCapturedStdout(), line);

  qel_hash_data* t = qel_hash_create(0, 5);  // one bucket
  qel_free_dict(t->buckets[0]);
  t->buckets[0] = b;
  EXPECT_EQ(qel_hash_destroy(t, 1), 0);
}

TEST(HashVar, GetNumVar) {
  Table tab(10, 1);
  qel_hash_searchv(tab.t, "big", nullptr, -2, 1, _ENTER, nullptr);
  qel_int r = qel_getnumvar(tab.t, "big");
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.value, 0xFFFFFFFEll);
  for (const char* n : {static_cast<const char*>(nullptr), "", "absent"}) {
    r = qel_getnumvar(tab.t, n);
    EXPECT_EQ(r.valid, 0);
  }
}

TEST(HashTable, PrintEveryKind) {
  Table var(4, 1), look(4, 2), inst(4, 3), idx(4, 4);  // 5 buckets each
  qel_hash_searchv(var.t, "a", "q", 3, 0x10001, _ENTER, nullptr);  // 97 % 5 = 2
  qel_hash_searchl(look.t, "L", 1, 0, _ENTER);                     // 125 % 5 = 0
  qel_hash_searchi(inst.t, "b", "\x05", nullptr, 0x20, _ENTER);    // 98 % 5 = 3
  qel_hash_searchd(idx.t, nullptr, "a", _ENTER);
  CaptureStdout();
  qel_hash_print(var.t);
  qel_hash_print(look.t);
  qel_hash_print(inst.t);
  qel_hash_print(idx.t);
  EXPECT_EQ(GetCapturedStdout(),
            "bucket   2\nE 0: T 10001, V 3, N a, Q q\n"
            "bucket   0\nE 0: T 0, V 1, N L\n"
            "bucket   3\nE 0: V 20, P 1, N b, C \n"
            "bucket   2\n");
}

TEST(HashTable, RehashMovesEntriesByKey) {
  qel_hash_data* small = qel_hash_create(2, 2);
  for (uint32_t v = 0; v < 40; ++v) qel_hash_searchl(small, ("n" + std::to_string(v)).c_str(), v, v << 16, _ENTER);
  Table big(200, 2);
  qel_hash_rehash(big.t, small);
  for (uint32_t v = 0; v < 40; ++v) {
    LookupEntry* e = qel_hash_searchl(big.t, nullptr, v, v << 16, _FIND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "n" + std::to_string(v));
    EXPECT_EQ(qel_lookupHashLEntry(big.t->buckets[qel_hash_func2(v, v << 16, big.t->size)], v, v << 16), e);
  }
}

TEST(HashTable, RehashRefusesOtherKinds) {
  Table a(10, 3), b(10, 3), c(10, 1);
  qel_hash_searchi(b.t, "x", nullptr, nullptr, 1, _ENTER);
  CaptureStderr();
  qel_hash_rehash(a.t, b.t);
  qel_hash_rehash(c.t, b.t);
  qel_hash_rehash(nullptr, b.t);
  EXPECT_EQ(GetCapturedStderr(), "invalid hash type 3\ninvalid hash type 3\ninvalid hash type 3\n");
  EXPECT_NE(qel_hash_searchi(b.t, "x", nullptr, nullptr, 0, _FIND), nullptr);
}

TEST(HashTable, DestroyAndSort) {
  qel_hash_data* t = qel_hash_create(6, 7);  // 7 buckets
  int calls = 0;
  static int* s_calls;
  s_calls = &calls;
  qel_hash_sortBuckets(t, [](Dictionary* b) {
    ASSERT_NE(b, nullptr);
    ++*s_calls;
  });
  EXPECT_EQ(calls, 7);
  CaptureStderr();
  EXPECT_EQ(qel_hash_destroy(t, 1), 0);
  EXPECT_EQ(GetCapturedStderr(), "invalid hash type 7\n");
  EXPECT_EQ(qel_hash_destroy(nullptr, 1), 0);
}

}  // namespace
