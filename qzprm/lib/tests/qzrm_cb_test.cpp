/*
 * Checks the per-node control tables, the global message list, the queues of waiting messages and
 * the work queue of nodes. These structures are process globals, so the fixture resets them before
 * and after a test, and cluster mode stays off until a test turns it on. The two order() helpers
 * flatten a queue into a list of handles or node numbers and compare its forward and backward
 * links, so an order check is a link check as well.
 */
#include "qzrm_cb.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <vector>

#include "qzrm_errno.h"
#include "qzrm_queue.h"

namespace {

class PrmState : public ::testing::Test {
 protected:
  void SetUp() override {
    PrmInitData();
    PrmClusterMode = 0;
  }
  void TearDown() override {
    PrmClusterMode = 0;
    PrmInitData();
  }
};

// Inserting at the front during the backward walk gives the same direction as the forward walk.
// The comparison is non-fatal, so the forward order still reaches the caller.
std::vector<int32_t> order(const PrmPreTxQ_t* q) {
  std::vector<int32_t> v;
  for (const queue_item* it = q->qhead; it != nullptr; it = it->next) v.push_back(it->pM->ApplHandle);
  // The back links agree with the forward ones.
  std::vector<int32_t> back;
  for (const queue_item* it = q->qtail; it != nullptr; it = it->prev) back.insert(back.begin(), it->pM->ApplHandle);
  EXPECT_EQ(v, back);
  return v;
}

// The links sit in the node's control block itself, so a block can be on one work queue at a time.
std::vector<int32_t> order(const PrmWorkQ_t* q) {
  std::vector<int32_t> v;
  for (const PrmNodeCB_t* n = q->head; n != nullptr; n = n->next) v.push_back(n->Node);
  std::vector<int32_t> back;
  for (const PrmNodeCB_t* n = q->tail; n != nullptr; n = n->prev) back.insert(back.begin(), n->Node);
  EXPECT_EQ(v, back);
  return v;
}

TEST_F(PrmState, InitialTables) {
  EXPECT_EQ(PrmCb.NumNodes, 129);
  EXPECT_EQ(pPrmCb, &PrmCb);
  EXPECT_EQ(PrmMessages(), 0);
  for (int i = 0; i < PRM_NUM_NODES; ++i) {
    PrmSendWindow_t* w = PrmGetSendWindow(i);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->MaxCount, 1);
    EXPECT_EQ(w->Count, 0);
    // The window points into its own table entry, so a plain copy of an entry would still refer to
    // the slot of the old one.
    EXPECT_EQ(w->PrmMsg, &PrmNodeData[i].Slot);
    EXPECT_EQ(PrmNodeData[i].NodeCB.Node, i);
    EXPECT_EQ(EmptyQ(PrmGetPreTxQ(i)), 1);
  }
}

TEST_F(PrmState, LookupsByNodeNumber) {
  EXPECT_EQ(PrmGetNodeCB(5), nullptr);  // before cluster mode
  EXPECT_EQ(PrmGetSendWindow(128), &PrmNodeData[128].NodeCB.PrmSendWindow);
  PrmClusterMode = PRM_CLUSTER_MODE;
  EXPECT_EQ(PrmGetNodeCB(0), &PrmNodeData[0].NodeCB);
  EXPECT_EQ(PrmGetNodeCB(128), &PrmNodeData[128].NodeCB);
  // Valid numbers run from 0 to 128, so 129 is the first one past the end. A number with high bits
  // set must not be cut down to its low part: 0x10000001 is not node 1.
  for (int32_t bad : {129, -1, 0x10000001, 0x20000000})
    EXPECT_EQ(PrmGetNodeCB(bad), nullptr) << bad;
  EXPECT_EQ(PrmGetPreTxQ(129), nullptr);
  EXPECT_EQ(PrmGetSendWindow(-1), nullptr);
}

TEST_F(PrmState, InaddrToNodeTakesLowestNode) {
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.7", &a);
  // Node 9 is filled in first, so the answer 4 shows that the number decides and not the order of
  // setting.
  for (int n : {9, 4}) {
    PrmNodeData[n].NodeCB.Sinaddr.type = PRM_IPV4;
    PrmNodeData[n].NodeCB.Sinaddr.u.sin.sin_family = AF_INET;
    PrmNodeData[n].NodeCB.Sinaddr.u.sin.sin_addr = a;
  }
  EXPECT_EQ(PrmInaddrToNode(a), -1);  // not in cluster mode
  PrmClusterMode = PRM_CLUSTER_MODE;
  EXPECT_EQ(PrmInaddrToNode(a), 4);
  in_addr other{};
  inet_pton(AF_INET, "127.0.0.8", &other);
  EXPECT_EQ(PrmInaddrToNode(other), -1);
}

TEST_F(PrmState, MessageListAndCounts) {
  PrmMsg_t* a = PrmAllocMsg();
  PrmMsg_t* b = PrmAllocMsg();
  PrmMsg_t* c = PrmAllocMsg();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(PrmMsgList.head, a);
  EXPECT_EQ(PrmMsgList.tail, c);
  a->UseCnt = 2;
  c->UseCnt = 3;
  // The total adds up use counts, not list entries: 2 + 0 + 3 = 5, with b adding nothing.
  EXPECT_EQ(PrmMessages(), 5);
  PrmDeallocMsg(b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  PrmDeallocMsg(a);
  PrmDeallocMsg(c);
  EXPECT_EQ(PrmMsgList.head, nullptr);
  EXPECT_EQ(PrmMsgList.tail, nullptr);
  EXPECT_EQ(PrmDataMessages(), 0);
}

// The work queue is kept in order of NextTime, so a long back-off does not
// hold up a retry that is due earlier; equal times keep their arrival order.
TEST_F(PrmState, WorkQueueInOrderOfNextTime) {
  PrmWorkQ_t q{};
  auto put = [&](int node, long sec, long usec) {
    PrmNodeCB_t* cb = &PrmNodeData[node].NodeCB;
    // The time is set before the insert, because the insert picks the position from it.
    cb->PrmSendWindow.NextTime = {sec, usec};
    PrmPutNodeOnWorkQ(cb, &q);
  };
  put(1, 100, 0);
  put(2, 10, 0);
  put(3, 10, 500);
  put(4, 10, 0);
  put(5, 200, 0);
  // Nodes 2 and 4 tie at 10 s and keep arrival order; node 3 is 500 microseconds later, ahead of
  // 100 s and 200 s.
  EXPECT_EQ(order(&q), (std::vector<int32_t>{2, 4, 3, 1, 5}));
  // Moving a block re-sorts it and never duplicates it.
  put(1, 5, 0);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{1, 2, 4, 3, 5}));
  put(1, 5, 0);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{1, 2, 4, 3, 5}));
  put(2, 300, 0);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{1, 4, 3, 5, 2}));
  PrmRemoveNodeFromWorkQ(&PrmNodeData[3].NodeCB);
  // Removing a block that is on no queue must do nothing.
  PrmRemoveNodeFromWorkQ(&PrmNodeData[3].NodeCB);
  EXPECT_EQ(PrmNodeData[3].NodeCB.anchor, nullptr);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{1, 4, 5, 2}));
  // A block may move between queues.
  PrmWorkQ_t other{};
  PrmPutNodeOnWorkQ(&PrmNodeData[4].NodeCB, &other);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{1, 5, 2}));
  EXPECT_EQ(order(&other), (std::vector<int32_t>{4}));
  // The queues are locals but the blocks are global, so they are unlinked before the queues go out
  // of scope.
  for (int n : {1, 5, 2, 4}) PrmRemoveNodeFromWorkQ(&PrmNodeData[n].NodeCB);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

TEST_F(PrmState, UrgentOrder) {
  PrmMsg_t* m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = PrmAllocMsg();
    m[i]->ApplHandle = 'A' + i;
  }
  PrmPreTxQ_t q;
  InitQ(&q);
  EnqMsg(m[0], &q);
  EnqUrgentMsg(m[1], &q);
  EnqUrgentMsg(m[2], &q);
  // B passes the normal A; C also passes A but stays behind the earlier urgent B.
  EXPECT_EQ(order(&q), (std::vector<int32_t>{'B', 'C', 'A'}));
  EnqMsg(m[3], &q);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{'B', 'C', 'A', 'D'}));
  EXPECT_EQ(SizeQ(&q), 4);
  EXPECT_EQ(FullQ(&q), 0);
  PrmMsg_t* out = nullptr;
  while (DeqMsg(&out, &q) == 0) {
  }
  // A failed dequeue leaves the output alone, so it still holds the last message taken.
  EXPECT_EQ(out, m[3]);
  EXPECT_EQ(PrmErrno, PRM_EQEMPTY);
  // With nothing normal to overtake, an urgent entry is queued as normal.
  EnqUrgentMsg(m[0], &q);
  EnqUrgentMsg(m[1], &q);
  EXPECT_EQ(order(&q), (std::vector<int32_t>{'B', 'A'}));
  EXPECT_EQ(q.qhead->Expedited, 1);
  EXPECT_EQ(q.qtail->Expedited, 0);
  while (DeqMsg(&out, &q) == 0) {
  }
  EXPECT_EQ(EmptyQ(&q), 1);
  out = nullptr;
  EXPECT_EQ(DeqMsg(&out, &q), -1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(PrmState, PurgeTakesFirstEntryOnly) {
  PrmMsg_t* a = PrmAllocMsg();
  PrmMsg_t* b = PrmAllocMsg();
  a->ApplHandle = 7;
  b->ApplHandle = 8;
  a->UseCnt = 2;
  PrmPreTxQ_t* q = PrmGetPreTxQ(3);
  EnqMsg(a, q);
  EnqMsg(b, q);
  EnqMsg(a, q);
  EXPECT_EQ(PurgeMsgFromQ(q, 7), 0);
  // The message was queued twice with a use count of 2; purging one entry gives back one use.
  EXPECT_EQ(a->UseCnt, 1);
  EXPECT_EQ(order(q), (std::vector<int32_t>{8, 7}));
  // An unknown handle also returns 0, so the result does not tell whether something was purged.
  EXPECT_EQ(PurgeMsgFromQ(q, 99), 0);
  EXPECT_EQ(SizeQ(q), 2);
  testing::internal::CaptureStdout();
  DisplayQ(q);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ApplHandle 8 on PreTxQ\nApplHandle 7 on PreTxQ\n");
  // PrmDataPurge works on every node, in cluster mode only.
  EnqMsg(a, PrmGetPreTxQ(100));
  // The message now waits once for node 3 and once for node 100, hence two uses; the purge in
  // cluster mode takes both and ends at 0.
  a->UseCnt = 2;
  EXPECT_EQ(PrmDataPurge(7), 0);
  EXPECT_EQ(a->UseCnt, 2);
  PrmClusterMode = PRM_CLUSTER_MODE;
  EXPECT_EQ(PrmDataPurge(7), 0);
  EXPECT_EQ(a->UseCnt, 0);
  EXPECT_EQ(order(q), (std::vector<int32_t>{8}));
  EXPECT_EQ(EmptyQ(PrmGetPreTxQ(100)), 1);
}

}  // namespace
