// Key generator threads: refilling by workers, the threshold, the master's
// own keys, and ending the context while generators run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SkcTestUtil.h"
#include "sec_skc.h"
#include "skc_int.h"

using namespace skctest;

namespace {

class SkcGentor : public ::testing::Test {
 protected:
  sec_token_t tok = nullptr;
  void SetUp() override { ASSERT_EQ(sec_skc_alloc_context(&tok), 0); }
  void TearDown() override {
    EXPECT_EQ(sec_skc_end_context(tok), 0);
    // Every generator is gone once the end returns.
    pthread_mutex_lock(&skc__ctx.mutex);
    EXPECT_EQ(skc__ctx.workerCount, 0);
    EXPECT_EQ(skc__ctx.workers, nullptr);
    EXPECT_EQ(skc__ctx.master, nullptr);
    EXPECT_EQ(skc__ctx.cached, 0);
    pthread_mutex_unlock(&skc__ctx.mutex);
  }
  int set32(int32_t id, int32_t v) { return sec_skc_set_ctx_attribute(tok, id, &v); }
  int32_t cached() {
    int32_t v = -1;
    EXPECT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_KEYCOUNT, &v), 0);
    return v;
  }
  int32_t workers() {
    pthread_mutex_lock(&skc__ctx.mutex);
    int32_t n = skc__ctx.workerCount;
    pthread_mutex_unlock(&skc__ctx.mutex);
    return n;
  }
  void take(int n) {
    for (int i = 0; i < n; ++i) {
      sec_skc_key_desc d{};
      int32_t len = sizeof d, count = 1;
      sec_skc_key_t keys = nullptr;
      ASSERT_EQ(sec_skc_get_keys2(tok, &d, &len, &count, &keys), 0);
      releaseDoublet(d);
    }
  }
};

TEST_F(SkcGentor, FourWorkersFillTheCacheWhileConsumersTakeDistinctKeys) {
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  // Limit 32, quota 2, spins 4: workers of 8 keys each, delivered two at a
  // time. A worker that ends wakes the master, whose next pass may start
  // another one before the cache is full, so the fill may overshoot.
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  EXPECT_GE(cached(), 32);
  EXPECT_EQ(cached() % 2, 0);

  std::mutex m;
  std::set<std::vector<unsigned char>> seen;
  std::atomic<int> failures{0};
  std::vector<std::thread> consumers;
  for (int t = 0; t < 4; ++t) {
    consumers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        sec_skc_key_desc d[2]{};
        int32_t len = sizeof d, count = 2;
        sec_skc_key_t keys = nullptr;
        int rc = sec_skc_get_keys2(tok, d, &len, &count, &keys);
        if (rc != 0 && rc != SEC_S_PARTIAL) {
          ++failures;
          continue;
        }
        std::lock_guard<std::mutex> g(m);
        for (int k = 0; k < count; ++k) {
          if (!seen.insert(bytesOf(d[k].key)).second) ++failures;
          releaseDoublet(d[k]);
        }
      }
    });
  }
  for (auto& t : consumers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(seen.size(), 160u);
  // The consumers may leave a deficit below the threshold, which the master
  // does not refill; an empty cache it always refills.
  while (cached() > 0) take(1);
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  EXPECT_GE(cached(), 32);
}

TEST_F(SkcGentor, SmallDeficitsWaitForTheThreshold) {
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  // Passes during the fill may start more workers; wait until they are done.
  for (int i = 0; i < 500 && workers() > 0; ++i) usleep(2000);
  ASSERT_EQ(workers(), 0);
  const int32_t full = cached();
  ASSERT_GE(full, 32);
  // A deficit below the threshold with nothing handed out starts nothing.
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, full + 7), 0);
  usleep(200 * 1000);
  EXPECT_EQ(workers(), 0);
  EXPECT_EQ(cached(), full);
  // Nor do keys handed out below the threshold.
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, full), 0);
  take(7);
  usleep(200 * 1000);
  EXPECT_EQ(workers(), 0);
  EXPECT_EQ(cached(), full - 7);
  // The eighth key handed out makes the next pass refill.
  take(1);
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  EXPECT_GE(cached(), full);
}

TEST_F(SkcGentor, MasterAloneMakesOneKeyPerWaitingConsumer) {
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  std::vector<std::thread> consumers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 3; ++t)
    consumers.emplace_back([&] {
      sec_skc_key_desc d{};
      int32_t len = sizeof d, count = 1;
      sec_skc_key_t keys = nullptr;
      if (sec_skc_get_keys2(tok, &d, &len, &count, &keys) == 0) ++ok;
      releaseDoublet(d);
    });
  for (auto& t : consumers) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(workers(), 0);
  EXPECT_EQ(cached(), 0);
}

TEST_F(SkcGentor, LoweringMostWorkersStartsNoFurtherWorker) {
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, 100000), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 8), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_SPINS, 10), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 1), 0);
  // Whatever ran before the change winds down; no more than one runs after.
  for (int i = 0; i < 200 && workers() > 1; ++i) usleep(10 * 1000);
  for (int i = 0; i < 20; ++i) {
    EXPECT_LE(workers(), 1);
    usleep(5 * 1000);
  }
}

TEST_F(SkcGentor, EndCancelsWorkersInTheMiddleOfGenerating) {
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, 100000), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 8), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_QUOTA, 10), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_SPINS, 10), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  for (int i = 0; i < 200 && workers() == 0; ++i) usleep(1000);
  EXPECT_GT(workers(), 0);
  // TearDown ends the context and checks that nothing is left; leaks of
  // undelivered keys show under the sanitizer.
}

TEST_F(SkcGentor, ConsumerWaitingAtTheEndIsReleased) {
  // A consumer that waits on an empty cache whose master makes no key is
  // released by the end with 5.
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  pthread_mutex_lock(&skc__ctx.mutex);
  // Stand in for a master whose key generation fails: the key type is one
  // the security library refuses.
  skc__ctx.keyType = 0x99;
  pthread_mutex_unlock(&skc__ctx.mutex);
  std::atomic<int> rc{-1};
  std::thread consumer([&] {
    sec_skc_key_desc d{};
    int32_t len = sizeof d, count = 1;
    sec_skc_key_t keys = nullptr;
    rc = sec_skc_get_keys2(tok, &d, &len, &count, &keys);
    if (rc == SEC_S_TOKEN_ERR) rc = rc * 1000 + recorded().number;
  });
  for (int i = 0; i < 500; ++i) {
    pthread_mutex_lock(&skc__ctx.mutex);
    int32_t w = skc__ctx.waiting;
    pthread_mutex_unlock(&skc__ctx.mutex);
    if (w > 0) break;
    usleep(1000);
  }
  EXPECT_EQ(sec_skc_end_context(tok), 0);
  consumer.join();
  EXPECT_EQ(rc.load(), SEC_S_TOKEN_ERR * 1000 + 510);
  ASSERT_EQ(sec_skc_alloc_context(&tok), 0);
}

}  // namespace
