/*
 * Drives a PubMQ through ordered publishing, overflow and a publisher that throws. Rows are
 * numbered through their severity column, so the recorded integers show which rows arrived and in
 * what order. Two ways of consuming are exercised: startQueue runs on its own thread and hands
 * rows to the Collector, while initQueue, getEvent and termQueue let the test pull rows itself. A
 * null passed to enqueue asks for a stop, which a running consumer has to complete before
 * PUB_MQ_STOPPED comes back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "PubData.h"
#include "PubError.h"
#include "PubMQ.h"
#include "pub_test_host.h"

namespace {

// Records the severity column of each row it publishes.
class Collector : public PubPublisher {
 public:
  void init() override { inits++; }
  void destroy() override { destroys++; }
  void publish(void* event) override {
    auto* row = static_cast<qel_evt_table_row_t*>(event);
    {
      std::lock_guard<std::mutex> g(lock);
      got.push_back(qel_evt_getTableRowIntVal(row, PUB_COL_SEVERITY));
    }
    // The publisher owns the row it is given and releases it before the possible throw, so a
    // failing publish leaks nothing.
    PubData::deleteDVSTableRow(row);
    // The count includes the row just recorded, so failAt = 2 throws on the second row; the
    // default -1 disables the throw.
    if (failAt >= 0 && static_cast<int>(got.size()) == failAt) throw PubError(24, "LUMQ NRX return code != 0");
  }
  std::vector<int> seen() {
    std::lock_guard<std::mutex> g(lock);
    return got;
  }
  std::atomic<int> inits{0}, destroys{0};
  int failAt = -1;
  std::mutex lock;
  std::vector<int> got;
};

qel_evt_table_row_t* rowWith(int n) {
  qel_evt_table_row_t* r = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  PubData::setColumn(r, PUB_COL_SEVERITY, n, nullptr);
  return r;
}

class PubQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { pubTestTraceOn(); }
  PubTraceCapture capture_;
};

TEST_F(PubQueueTest, StopWaitsUntilEverythingQueuedIsPublished) {
  PubMQ q;
  EXPECT_EQ(q.enqueue(nullptr), PUB_MQ_NO_STOP);  // nothing started yet
  Collector c;
  // A row enqueued before the publisher is initialised waits for it.
  std::thread early([&] { EXPECT_EQ(q.enqueue(rowWith(1)), PUB_MQ_QUEUED); });
  // Gives the early thread time to reach enqueue before startQueue runs; the "queue not ready"
  // trace checked below depends on that order.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread publisher([&] { q.startQueue(&c); });
  // Joined before the loop so that row 1 is queued ahead of rows 2 to 50, which fixes the order
  // compared below.
  early.join();
  for (int i = 2; i <= 50; ++i) EXPECT_EQ(q.enqueue(rowWith(i)), PUB_MQ_QUEUED);
  EXPECT_EQ(q.enqueue(nullptr), PUB_MQ_STOPPED);
  std::vector<int> want;
  for (int i = 1; i <= 50; ++i) want.push_back(i);
  EXPECT_EQ(c.seen(), want);
  EXPECT_EQ(c.destroys.load(), 1);
  publisher.join();
  EXPECT_TRUE(capture_.has("PubMQ::enqueue() queue not ready"));
  EXPECT_TRUE(capture_.has("PubMQ::enqueue() queue stopped"));
  EXPECT_FALSE(gPubMQ_start);
  EXPECT_EQ(q.enqueue(nullptr), PUB_MQ_NO_STOP);
}

TEST_F(PubQueueTest, AThousandQueuedThenOneMoreDropsAll) {
  PubMQ q;
  Collector c;
  q.initQueue(&c);  // a pulling consumer that takes nothing yet
  // Rows 0 to 998 make 999; row 999 is the 1000th and still fits. The next one empties the whole
  // list.
  for (int i = 0; i < 999; ++i) ASSERT_EQ(q.enqueue(rowWith(i)), PUB_MQ_QUEUED);
  EXPECT_EQ(q.enqueue(rowWith(999)), PUB_MQ_QUEUED);
  EXPECT_EQ(q.size(), 1000);
  EXPECT_EQ(q.enqueue(rowWith(1000)), PUB_MQ_DROPPED);
  EXPECT_EQ(q.size(), 0);
  EXPECT_TRUE(capture_.has("PubMQ::enqueue(error) queue was full and now all events are dropped"));
  EXPECT_EQ(q.enqueue(rowWith(5)), PUB_MQ_QUEUED);
  auto* r = static_cast<qel_evt_table_row_t*>(q.getEvent(&c));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(qel_evt_getTableRowIntVal(r, PUB_COL_SEVERITY), 5);
  PubData::deleteDVSTableRow(r);
  // A pulling consumer's stop: getEvent answers null, termQueue completes it.
  std::thread stopper([&] { EXPECT_EQ(q.enqueue(nullptr), PUB_MQ_STOPPED); });
  // Row 5 was the last one queued, so this null can only come from the stop request.
  EXPECT_EQ(q.getEvent(&c), nullptr);
  q.termQueue(&c);
  stopper.join();
  EXPECT_EQ(c.destroys.load(), 1);
}

TEST_F(PubQueueTest, AFailingPublisherDisablesTheQueue) {
  PubMQ q;
  Collector c;
  c.failAt = 2;
  std::thread publisher([&] { q.startQueue(&c); });
  for (int i = 1; i <= 3; ++i) {
    qel_evt_table_row_t* r = rowWith(i);
    // Row 3 may arrive before or after the failure on row 2, so its result is not asserted; a row
    // that was not queued still belongs to the caller.
    if (q.enqueue(r) != PUB_MQ_QUEUED) PubData::deleteDVSTableRow(r);
  }
  publisher.join();
  EXPECT_TRUE(gPubMQ_error);
  EXPECT_EQ(c.destroys.load(), 1);
  EXPECT_TRUE(capture_.has("Publisher Error: 24 LUMQ NRX return code != 0"));
  qel_evt_table_row_t* r = rowWith(4);
  EXPECT_EQ(q.enqueue(r), PUB_MQ_DISABLED);
  PubData::deleteDVSTableRow(r);
  // With the publisher gone nothing could complete a stop, so the request must be turned away
  // instead of waiting.
  EXPECT_EQ(q.enqueue(nullptr), PUB_MQ_NO_STOP);
  // Rows still queued stay in the list; release them here.
  while (q.size() > 0) {
    gPubMQ_stop = false;
    PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(q.getEvent(&c)));
  }
}

}  // namespace
