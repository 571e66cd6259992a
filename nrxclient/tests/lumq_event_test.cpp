/*
 * Checks how received payload text is cut into events, and how a receiver handle moves events from
 * its transport into its cache. The first test feeds a table of payloads to the splitter; the
 * second lets a FILE transport read a prepared file and polls the cache until both events have
 * arrived.
 */
#include "lumq_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lumq_cache.h"
#include "lumq_handle.h"
#include "lumq_tc.h"
#include "nrx_test_support.h"

namespace lumq {
namespace {

TEST(EventTextTest, ReceivedPayloadsSplitIntoEvents) {
  struct Case {
    std::string payload;
    std::string kept;
  } cases[] = {
      {std::string("\x03") + "A;END\n\x01" + "B;END\n\x01", "A;END\n\x01" "B;END\n\x01"},
      {std::string("\x03") + "xy\x01" + "A;END\n\x01", "A;END\n\x01"},
      {"\x03" "A;END\n", ""},
      {std::string("\x03") + "A;END\n\x01" + "tail", "A;END\n\x01"},
      {std::string("\x03") + "A;END\n\x01" + std::string(1, '\0') + "B;END\n\x01", "A;END\n\x01"},
      {"", ""},
      {"\x03", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(evmsg_evaluate_received(c.payload.data(), c.payload.size()), c.kept);
  // The payload is 1 + 7 + 7 = 15 bytes and the leading \x03 is not kept, so 14 remain. The
  // literals are split because \x01B would be read as one longer hex escape.
  EXPECT_EQ(evmsg_evaluate_received("\x03" "A;END\n\x01" "B;END\n\x01", 15).size(), 14u);
}

class ReceiverTest : public nrxtest::NrxTest {};

// A receiver handle reads events through its transport into its cache.
TEST_F(ReceiverTest, ReceiverThreadCachesWhatTheTransportReads) {
  nrxtest::writeFile(path("in"), "R1;END\n\x01R2;END\n\x01");
  config("BufferEvents=MEMORY_ONLY\nTransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" + path("in") + "\n",
         "default.conf");
  AgentHandle* h = lumq_create_handle(nullptr, nullptr, 0, 0, 0, 1);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tc, nullptr);
  ASSERT_TRUE(h->tc->receiver);
  std::string got;
  // Two events of 8 bytes make 16; the loop gives the receiver about 3 seconds to deliver them.
  for (int i = 0; i < 300 && got.size() < 16; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CacheController* cc = h->cache_controller;
    WaitForSingleObject(cc->cache_lock, INFINITE);
    got = cache_get_curr_packet(*h->cache, 100);
    ReleaseMutex(cc->cache_lock);
  }
  EXPECT_EQ(got, "R1;END\n\x01R2;END\n\x01");
  lumq_destroy_handle(h);
}

}  // namespace
}  // namespace lumq
