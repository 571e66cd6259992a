/*
 * Exercises a store of reference-counted objects through its handles: creation, sharing, disposal,
 * copying, type tests, contexts, options and bounded formatting. A slot is a Fyra_obj variable
 * that holds 0 when empty. Fyra_new fills or refills a slot and returns the data block, and
 * Fyra_data finds that block again from the handle. Whether a refill reuses the old block depends
 * on who else holds a reference, which the first two tests pin down from both sides. The thread
 * test then runs creation, lookup and disposal concurrently on one handle table.
 */
#include "FyraObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "FyraRngData.h"

namespace {

// Kept at file scope because the hook is a plain function pointer and cannot capture anything. The
// test zeroes it right before the step it measures.
int hookRuns = 0;
void countingHook(void*) { ++hookRuns; }

TEST(FyraObject, RecreateInPlaceKeepsBlockAndRunsHookOnce) {
  Fyra_obj slot = 0;
  auto* data = static_cast<unsigned char*>(Fyra_new(&slot, 0, Fyra_T_SHA1, 64));
  ASSERT_NE(data, nullptr);
  std::memset(data, 0xAB, 64);
  Fyra_setDisposeHook(slot, countingHook);
  Fyra_obj before = slot;
  hookRuns = 0;
  // The slot holds the only reference and 16 bytes fit in the 64 already there, so block and
  // handle are reused. The hook belongs to the old content: it runs once and is then dropped.
  void* again = Fyra_new(&slot, 0, Fyra_T_MD5, 16);
  EXPECT_EQ(again, data);
  EXPECT_EQ(slot, before);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(data[0], 0xAB);  // data left as it was
  EXPECT_EQ(Fyra_getType(slot), Fyra_T_MD5);
  EXPECT_EQ(Fyra_getCapacity(slot), 64u);  // the larger capacity stays
  EXPECT_EQ(Fyra_getDisposeHook(slot), nullptr);

  // A copy takes the whole capacity.
  Fyra_obj copy = 0;
  ASSERT_EQ(Fyra_copy(&copy, slot), 0);
  EXPECT_EQ(Fyra_getCapacity(copy), 64u);
  // Compares all 64 bytes although the last creation asked for 16, so a copy sized by the last
  // request would fail here.
  EXPECT_EQ(std::memcmp(Fyra_data(copy), data, 64), 0);
  Fyra_dispose(&copy);
  Fyra_dispose(&slot);
  EXPECT_EQ(slot, 0u);
}

TEST(FyraObject, SharedObjectIsNotRecreatedInPlace) {
  Fyra_obj slot = 0;
  void* data = Fyra_new(&slot, 0, Fyra_T_SHA1, 32);
  Fyra_obj shared = slot;
  // Fyra_link answers the new count: one reference from creation plus this one. Assigning slot to
  // shared copied just the number and counted nothing.
  EXPECT_EQ(Fyra_link(shared), 2);
  // With two references the old object must survive. The slot gives up its reference (2 to 1) and
  // receives a new object, while shared still finds the old data at the same address.
  void* fresh = Fyra_new(&slot, 0, Fyra_T_SHA1, 32);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(slot, shared);
  EXPECT_EQ(Fyra_getRefCount(shared), 1);
  EXPECT_EQ(Fyra_data(shared), data);
  Fyra_dispose(&shared);
  Fyra_dispose(&slot);
}

TEST(FyraObject, DisposeDropsReferencesAndStaleHandlesMiss) {
  Fyra_obj slot = 0;
  ASSERT_NE(Fyra_new(&slot, 0, Fyra_T_SHA1, 8), nullptr);
  Fyra_link(slot);
  Fyra_obj h = slot;
  // Two references exist, so this call lowers the count and leaves the slot's value in place. The
  // second call drops the last reference and zeroes the slot.
  Fyra_dispose(&slot);
  EXPECT_EQ(slot, h);
  EXPECT_EQ(Fyra_getRefCount(h), 1);
  Fyra_dispose(&slot);
  EXPECT_EQ(slot, 0u);
  // The freed handle resolves to nothing, even after its entry is reused.
  Fyra_obj other = 0;
  ASSERT_NE(Fyra_new(&other, 0, Fyra_T_MD5, 8), nullptr);
  EXPECT_NE(other, h);
  EXPECT_EQ(Fyra_data(h), nullptr);
  EXPECT_EQ(Fyra_getType(h), -1);
  EXPECT_EQ(Fyra_link(h), -1);
  EXPECT_EQ(Fyra_data(0x7FFFFFFFu), nullptr);
  Fyra_obj stale = h;
  // The slot is zeroed even though its handle no longer resolves, and the live object in other
  // must not be touched, which its type check confirms.
  Fyra_dispose(&stale);  // harmless
  EXPECT_EQ(stale, 0u);
  EXPECT_EQ(Fyra_getType(other), Fyra_T_MD5);
  Fyra_dispose(&other);
  Fyra_obj none = 0;
  Fyra_dispose(&none);
  Fyra_dispose(nullptr);
}

TEST(FyraObject, CopyOnlyForPlainDigests) {
  Fyra_obj a = 0, b = 0;
  Fyra_new(&a, 0, Fyra_T_MD5_SHA1, 8);
  EXPECT_EQ(Fyra_copy(&b, a), Fyra_ERR_WRONG_TYPE);
  Fyra_new(&a, 0, Fyra_T_AES_KEY, 8);
  EXPECT_EQ(Fyra_copy(&b, a), Fyra_ERR_WRONG_TYPE);
  // A source handle of 0 gets the same wrong-type answer as a type that cannot be copied.
  EXPECT_EQ(Fyra_copy(&b, 0), Fyra_ERR_WRONG_TYPE);
  EXPECT_EQ(b, 0u);
  Fyra_dispose(&a);
}

TEST(FyraObject, TypeTestsWalkTheParentTable) {
  Fyra_obj k = 0;
  Fyra_new(&k, 0, Fyra_T_RSA_PRIVATE_KEY, 4);
  // A type of zero or more asks whether the object is of that type or descends from it, and a
  // match answers the object's own type, here 9. Negative numbers climb the parent chain: one step
  // from 9 gives 7, two give 6.
  struct { int32_t t, want; } cases[] = {
      {9, 9}, {7, 9}, {6, 9}, {0, 9}, {10, -1}, {8, -1}, {-1, 7}, {-2, 6}};
  for (auto c : cases) EXPECT_EQ(Fyra_isA(k, c.t), c.want) << c.t;
  uint32_t bytes = 128;
  // The size of an RSA key is read from the first 32-bit word of its data, so storing 128 there is
  // enough.
  std::memcpy(Fyra_data(k), &bytes, 4);
  EXPECT_EQ(Fyra_getSize(k), 128);
  Fyra_dispose(&k);
  EXPECT_EQ(Fyra_getSize(0), 0);

  Fyra_obj d = 0;
  Fyra_new(&d, 0, Fyra_T_SHA512, 8);
  // For digests the size is the block the hash works on, not its output: 1024 bits for SHA-512,
  // and 64 bytes for SHA-1.
  EXPECT_EQ(Fyra_getBitSize(d), 1024);
  Fyra_new(&d, 0, Fyra_T_SHA1, 8);
  EXPECT_EQ(Fyra_getSize(d), 64);
  Fyra_new(&d, 0, Fyra_T_DES_KEY, 8);
  EXPECT_EQ(Fyra_getSize(d), Fyra_ERR_BAD_ARGUMENT);
  Fyra_dispose(&d);
}

TEST(FyraObject, UnseededContextOwnsAMarkedGenerator) {
  Fyra_obj ctx = 0;
  ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
  EXPECT_EQ(Fyra_getType(ctx), Fyra_T_SW_CONTEXT);
  auto* c = static_cast<fyra::SwContextData*>(Fyra_data(ctx));
  // Read before the context is disposed, because c points into the context's own data.
  Fyra_obj rng = c->rng;
  EXPECT_EQ(Fyra_getType(rng), Fyra_T_RNG);
  EXPECT_EQ(Fyra_getContext(rng), ctx);
  auto* r = static_cast<fyra::RngData*>(Fyra_data(rng));
  // The marker text stands at the very start of the generator's data, so the block can be compared
  // as a string.
  EXPECT_STREQ(reinterpret_cast<const char*>(r), fyra::kNoRandomnessMarker);
  EXPECT_EQ(r->reseedBytes, 128);
  EXPECT_EQ(r->reseedSeconds, 30);
  Fyra_dispose(&ctx);
  EXPECT_EQ(ctx, 0u);
  EXPECT_EQ(Fyra_data(rng), nullptr);  // the context took its generator along

  // An object created into a context slot without a context takes the held one.
  Fyra_obj d = 0;
  ASSERT_EQ(Fyra_getDkrContext(&d), 0);
  EXPECT_EQ(Fyra_isA(d, Fyra_T_CONTEXT), Fyra_T_DKR_CONTEXT);
  Fyra_dispose(&d);
}

TEST(FyraObject, Options) {
  Fyra_obj k = 0;
  auto* data = Fyra_new(&k, 0, Fyra_T_DES_KEY, 4 + 96 * 4 + 16);
  // With the block zeroed the key starts without options, which the first lookup checks.
  std::memset(data, 0, 4 + 96 * 4 + 16);
  const int32_t bits = 0x40000001, scalar = 7;
  EXPECT_EQ(Fyra_getOption(k, scalar, -1), Fyra_ERR_NOT_FOUND);
  EXPECT_EQ(Fyra_setOption(k, scalar, 5), 0);
  // Asking with -1 answers the stored scalar itself. Any other value is compared with it, giving 1
  // for 5 and 0 for 4.
  EXPECT_EQ(Fyra_getOption(k, scalar, -1), 5);
  EXPECT_EQ(Fyra_getOption(k, scalar, 5), 1);
  EXPECT_EQ(Fyra_getOption(k, scalar, 4), 0);
  EXPECT_EQ(Fyra_setOption(k, bits, 0x3), 0);
  // Bit options accumulate: 0x3 | 0x4 gives 0x7, and unsetting 0x1 leaves 0x6. The first set,
  // which made the entry, answered 0 and not the mask.
  EXPECT_EQ(Fyra_setOption(k, bits, 0x4), 0x7);
  EXPECT_EQ(Fyra_getOption(k, bits, 0), 0x7);
  EXPECT_EQ(Fyra_unsetOption(k, bits, 0x1), 0x6);
  EXPECT_EQ(Fyra_unsetOption(k, scalar, -1), 1);
  EXPECT_EQ(Fyra_getOption(k, scalar, -1), Fyra_ERR_NOT_FOUND);
  EXPECT_EQ(Fyra_setOption(k, scalar, 0), 0);
  EXPECT_EQ(Fyra_unsetOption(k, scalar, -1), 0);
  // The mask and the scalar both count, although the scalar has been through unset.
  EXPECT_EQ(optionCount(k, nullptr), 2);
  EXPECT_EQ(Fyra_getOption(0, 1, 1), Fyra_ERR_BAD_DATA);
  Fyra_obj d = 0;
  Fyra_new(&d, 0, Fyra_T_SHA1, 8);
  EXPECT_EQ(Fyra_setOption(d, 1, 1), Fyra_ERR_WRONG_TYPE);
  Fyra_dispose(&d);
  Fyra_option* list;
  ASSERT_EQ(optionCount(k, &list), 2);
  std::free(list);
  setOptionPtr(k, nullptr, 0);
  Fyra_dispose(&k);
}

// Threads each create and dispose their own objects through the shared
// handle table; every handle resolves to its own thread's object.
TEST(FyraObject, HandleTableServesThreadsSideBySide) {
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element. They are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 200; ++round) {
        Fyra_obj slots[16] = {};
        for (auto& s : slots) {
          auto* d = static_cast<int*>(Fyra_new(&s, 0, Fyra_T_SHA1, sizeof(int)));
          if (d == nullptr) { ++failures[t]; continue; }
          *d = t;
        }
        for (auto& s : slots) {
          auto* d = static_cast<int*>(Fyra_data(s));
          if (d == nullptr || *d != t) ++failures[t];
          Fyra_dispose(&s);
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(FyraObject, Snprintf) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(Fyra_snprintf(buf, 0, "%d", 1), -1);
  EXPECT_EQ(buf[0], 'x');
  // Seven characters and the terminator fill the buffer exactly. With eight, the answer is -1
  // rather than the length needed, and the buffer keeps the first seven, terminated.
  EXPECT_EQ(Fyra_snprintf(buf, 8, "%s", "1234567"), 7);
  EXPECT_EQ(Fyra_snprintf(buf, 8, "%s", "12345678"), -1);
  EXPECT_STREQ(buf, "1234567");
}

}  // namespace
