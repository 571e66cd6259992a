// Fixed-block pools, work items, work queues and argument buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "rmi_api.h"
#include "rmi_sched.h"
#include "rmi_work.h"

namespace {

TEST(RmPool, GrowsByChunksAndKeepsThem) {
  mp_pool_t p;
  mp_init_pool(&p, 40, 64, -1);
  std::vector<void*> blocks;
  std::set<void*> distinct;
  // 65 blocks are one more than a chunk of 64 holds, so a second chunk is added: 128 blocks in
  // total, 63 of them free.
  for (int i = 0; i < 65; ++i) {
    int rc = -1;
    uint32_t index = 0;
    void* b = mp_alloc_block(&p, &index, &rc);
    ASSERT_EQ(rc, MP_OK);
    // Index and address must convert into each other both ways.
    EXPECT_EQ(mem_pool_index_to_block(&p, index), b);
    uint32_t again = 0;
    EXPECT_EQ(mp_block_index(&p, b, &again), MP_OK);
    EXPECT_EQ(again, index);
    // The caller may overwrite all 40 bytes; the pool's later answers must not depend on them.
    memset(b, 0xAB, 40);
    blocks.push_back(b);
    distinct.insert(b);
  }
  EXPECT_EQ(distinct.size(), 65u);
  mp_stats_t st;
  ASSERT_EQ(mp_stat(&p, &st), MP_OK);
  EXPECT_EQ(st.totalBlocks, 128);
  EXPECT_EQ(st.freeBlocks, 63);
  for (void* b : blocks) EXPECT_EQ(mp_free_block(&p, b), MP_OK);
  ASSERT_EQ(mp_stat(&p, &st), MP_OK);
  // Freeing every block gives no memory back: both chunks stay until the pool is purged.
  EXPECT_EQ(st.totalBlocks, 128);
  EXPECT_EQ(st.freeBlocks, 128);
  EXPECT_EQ(p.chunks, 2u);
  // The lowest chunk with a free block serves first.
  uint32_t index = 0;
  mp_alloc_block(&p, &index, nullptr);
  // The low 16 bits of an index are the chunk number and the upper bits the block's position in
  // that chunk.
  EXPECT_EQ(index & 0xFFFF, 0u);
  // Purging succeeds with one block still handed out, and that block is gone afterwards.
  EXPECT_EQ(mp_purge(&p), MP_OK);
  EXPECT_EQ(p.freeBlocks, 0u);
  EXPECT_EQ(p.hint, -1);
  EXPECT_EQ(p.chunks, 0u);
  EXPECT_EQ(p.tableSize, 0u);
}

TEST(RmPool, RefusesForeignAndMisalignedBlocks) {
  mp_pool_t p, q;
  mp_init_pool(&p, 40, 64, -1);
  mp_init_pool(&q, 40, 64, -1);
  void* a = mp_alloc_block(&p, nullptr, nullptr);
  void* b = mp_alloc_block(&q, nullptr, nullptr);
  mp_stats_t before, after;
  mp_stat(&p, &before);
  // q has the same block size, so only the address range tells that b is not one of p's blocks.
  EXPECT_EQ(mp_free_block(&p, b), MP_NOT_BLOCK);
  EXPECT_EQ(mp_free_block(&p, static_cast<char*>(a) + 8), MP_NOT_BLOCK);
  // a is block 0, so this is the first byte after the chunk's 64 blocks.
  EXPECT_EQ(mp_free_block(&p, static_cast<char*>(a) + 40 * 64), MP_NOT_BLOCK);
  uint32_t index;
  EXPECT_EQ(mp_block_index(&p, static_cast<char*>(a) + 1, &index), MP_NOT_BLOCK);
  mp_stat(&p, &after);
  // None of the refused frees may change the free count.
  EXPECT_EQ(after.freeBlocks, before.freeBlocks);
  int local = 0;
  EXPECT_EQ(mp_free_block(&p, &local), MP_NOT_BLOCK);
  EXPECT_EQ(mp_free_block(nullptr, a), MP_NOT_POOL);
  int rc = 0;
  // A zeroed struct that never went through mp_init_pool is not taken for a pool. mp_stat finds
  // that out before it looks at its null result pointer.
  mp_pool_t junk{};
  EXPECT_EQ(mp_alloc_block(&junk, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, MP_NOT_POOL);
  EXPECT_EQ(mp_stat(&junk, nullptr), MP_NOT_POOL);
  mp_init_pool(nullptr, 8, 8, -1);

  // Position 64 is one past the last block of a chunk, 63 is the last, and index 1 means block 0
  // of a second chunk that does not exist.
  EXPECT_EQ(mem_pool_index_to_block(&p, 64u << 16), nullptr);
  EXPECT_EQ(mem_pool_index_to_block(&p, 63u << 16), static_cast<char*>(a) + 63 * 40);
  EXPECT_EQ(mem_pool_index_to_block(&p, 1), nullptr);
  mp_purge(&p);
  mp_purge(&q);
}

TEST(RmPool, BlockBoundariesForAnySize) {
  // Odd and very large sizes make sure that finding a block's index does not depend on a power of
  // two.
  for (uint16_t size : {8, 40, 216, 1000, 4099, 65535}) {
    mp_pool_t p;
    mp_init_pool(&p, size, 256, -1);
    char* first = static_cast<char*>(mp_alloc_block(&p, nullptr, nullptr));
    ASSERT_NE(first, nullptr);
    for (uint32_t n : {1u, 128u, 254u, 255u}) {
      char* b = first + size_t(n) * size;
      uint32_t index = 0;
      ASSERT_EQ(mp_block_index(&p, b, &index), MP_OK) << size << " " << n;
      EXPECT_EQ(index, n << 16);
      // b - k for k below size lies inside the block before b, so no such address is a block
      // start. The last block is checked byte by byte, the others at every 97th.
      for (uint32_t k = 1; k < size; k += (n == 255 ? 1 : 97))
        ASSERT_EQ(mp_block_index(&p, b - k, &index), MP_NOT_BLOCK) << size << " " << n << " " << k;
    }
    mp_purge(&p);
  }
}

TEST(RmPool, ManyChunksFindTheirBlocks) {
  mp_pool_t p;
  mp_init_pool(&p, 24, 4, -1);
  std::vector<void*> blocks;
  // At 4 blocks a chunk this takes 250 chunks, which is why the table must grow beyond 128
  // entries.
  for (int i = 0; i < 1000; ++i) blocks.push_back(mp_alloc_block(&p, nullptr, nullptr));
  EXPECT_GT(p.tableSize, 128u);  // the chunk table grew
  // Freeing every second block first leaves chunks partly used, so the other half is freed into
  // chunks that already have free blocks.
  for (size_t i = 0; i < blocks.size(); i += 2) EXPECT_EQ(mp_free_block(&p, blocks[i]), MP_OK);
  for (size_t i = 1; i < blocks.size(); i += 2) EXPECT_EQ(mp_free_block(&p, blocks[i]), MP_OK);
  mp_stats_t st;
  mp_stat(&p, &st);
  EXPECT_EQ(st.freeBlocks, 1000);
  mp_purge(&p);
}

// The work pool is shared by the whole process. Purging it after each test lets the next one count
// blocks from an empty pool.
class RmWork : public ::testing::Test {
 protected:
  void SetUp() override { rmi_api_once(); }
  void TearDown() override { rmi_purge_work_pool(); }
};

TEST_F(RmWork, WorkItemsAreZeroedNativeBlocks) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  std::vector<rmi_work_item_t*> items;
  // One item more than a chunk holds, so the pool must end up with two chunks.
  for (int i = 0; i < RMI_WORK_POOL_CHUNK + 1; ++i) {
    rmi_work_item_t* w = nullptr;
    ASSERT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
    for (size_t k = 0; k < sizeof *w; ++k) ASSERT_EQ(reinterpret_cast<unsigned char*>(w)[k], 0);
    // Dirtying the item makes the later zero check meaningful for a reused block. The argument
    // buffers, the packet and the kind are cleared again because freeing an item looks at them to
    // release what they own.
    memset(w, 0x5c, sizeof *w);
    memset(&w->arg_a, 0, sizeof w->arg_a);
    memset(&w->arg_b, 0, sizeof w->arg_b);
    memset(&w->packet, 0, sizeof w->packet);
    w->kind = 0;
    items.push_back(w);
  }
  mp_stats_t st;
  rmi_work_pool_stat(&st);
  EXPECT_EQ(st.totalBlocks, 2 * RMI_WORK_POOL_CHUNK);
  for (rmi_work_item_t* w : items) EXPECT_EQ(rmi_free_work_item(w, &ctx), 0);
  rmi_work_pool_stat(&st);
  EXPECT_EQ(st.freeBlocks, 2 * RMI_WORK_POOL_CHUNK);
  rmi_work_item_t* w = nullptr;
  ASSERT_EQ(rmi_alloc_work_item(&w, &ctx), 0);
  EXPECT_EQ(w->eyecatcher, 0u);  // zeroed again
  // An item on the stack is no block of the pool, so freeing it is refused.
  rmi_work_item_t notFromPool{};
  EXPECT_EQ(rmi_free_work_item(&notFromPool, &ctx), RM_E_INTERNAL);
}

TEST_F(RmWork, QueuesAreFirstInFirstOut) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  rmi_work_queue_t a, b;
  rmi_queue_init(&a);
  rmi_queue_init(&b);
  ASSERT_EQ(rmi_alloc_queue_of_work_items(&a, 3, &ctx), 0);
  ASSERT_EQ(rmi_alloc_queue_of_work_items(&b, 2, &ctx), 0);
  std::vector<rmi_work_item_t*> order;
  // tail is the oldest item and newer leads towards the head, so this walk records the order in
  // which items must be popped.
  for (rmi_work_item_t* w = a.tail; w != nullptr; w = w->newer) order.push_back(w);
  for (rmi_work_item_t* w = b.tail; w != nullptr; w = w->newer) order.push_back(w);
  // Moves all of b behind a's items and leaves b empty, so no item is in two queues.
  rmi_queue_append(&a, &b);
  EXPECT_EQ(a.count, 5u);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.head, nullptr);
  for (rmi_work_item_t* expect : order) EXPECT_EQ(rmi_queue_pop(&a), expect);
  EXPECT_EQ(rmi_queue_pop(&a), nullptr);
  // The popped items go back into a queue so that a single call returns all five to the pool.
  for (rmi_work_item_t* w : order) rmi_queue_push(&a, w);
  EXPECT_EQ(rmi_free_queue_of_work_items(&a, &ctx), 0);
  EXPECT_EQ(a.count, 0u);
  mp_stats_t st;
  rmi_work_pool_stat(&st);
  EXPECT_EQ(st.freeBlocks, st.totalBlocks);
}

TEST_F(RmWork, InternalItemsNameTheirTarget) {
  rmi_rccp_t rccp{};
  rccp.base.kind = RMI_KIND_RCCP;
  rccp.class_id = 0x0203;
  rmi_rcp_t rcp{};
  rcp.base.kind = RMI_KIND_RCP;
  rcp.rccp = &rccp;
  rcp.token = 0x00ABCDEF;
  rmi_rmcp_t rm{};
  rm.base.kind = RMI_KIND_RMCP;
  struct Case {
    void* obj;
    uint16_t type;
    uint32_t w8, w12;
  } cases[] = {{&rcp, 3, 0x00ABCDEF, 0x02030000}, {&rccp, 2, 0x0203, 0}, {&rm, 1, 0, 0}, {nullptr, 0, 0, 0}};
  for (const Case& c : cases) {
    rmi_work_item_t w{};
    rmi_init_internal_work_item(&w, nullptr, c.obj, RMI_REQ_CONNECTION_CHANGED);
    uint16_t type;
    uint32_t w8, w12;
    memcpy(&type, w.target, 2);
    memcpy(&w8, w.target + 8, 4);
    memcpy(&w12, w.target + 12, 4);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(w8, c.w8);
    EXPECT_EQ(w12, c.w12);
    EXPECT_EQ(w.eyecatcher, RMI_WORK_EYECATCHER);
    EXPECT_EQ(w.kind, uint32_t(RMI_WI_INTERNAL));
    EXPECT_EQ(w.request_kind, uint32_t(RMI_REQ_CONNECTION_CHANGED));
  }
}

TEST_F(RmWork, ArgumentBuffersReuseAndRelease) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  rmi_arg_buffer_t b{};
  ASSERT_EQ(rmi_alloc_arg_buffer(&b, RMI_ARG_ATTR_IDS, 3, &ctx), 0);
  // Three attribute ids of 4 bytes each.
  EXPECT_EQ(b.size, 12u);
  EXPECT_EQ(b.flags, RMI_ARGF_IN_USE | RMI_ARGF_REUSABLE | RMI_ARGF_OWNED);
  void* first = b.ptr;
  memset(first, 0x77, 12);
  // Two ids need 8 bytes and the buffer has 12, so it is used again. The size stays 12, and all 12
  // bytes are cleared, not only the 8 asked for.
  ASSERT_EQ(rmi_alloc_arg_buffer(&b, RMI_ARG_ATTR_IDS, 2, &ctx), 0);
  EXPECT_EQ(b.ptr, first);
  EXPECT_EQ(b.size, 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<unsigned char*>(b.ptr)[i], 0);
  // Five ids need 20 bytes, more than the buffer has, so a larger one takes its place.
  ASSERT_EQ(rmi_alloc_arg_buffer(&b, RMI_ARG_ATTR_IDS, 5, &ctx), 0);
  EXPECT_EQ(b.size, 20u);
  // Element records hold pointers: native sizes.
  ASSERT_EQ(rmi_alloc_arg_buffer(&b, RMI_ARG_BIND_RCP, 2, &ctx), 0);
  EXPECT_EQ(b.size, 2 * sizeof(rm_bind_RCP_data_t));
  // An error is not an array of elements, so it cannot be allocated this way; it has to be stored
  // with rmi_store_arg_buffer.
  EXPECT_EQ(rmi_alloc_arg_buffer(&b, RMI_ARG_ERROR, 1, &ctx), RM_E_INTERNAL);
  EXPECT_EQ(b.kind, RMI_ARG_BIND_RCP);  // unchanged
  rmi_free_arg_buffer(&b);
  EXPECT_EQ(b.flags, 0);
  EXPECT_EQ(b.ptr, nullptr);

  // A stored error object is released with the buffer when owned.
  long live = cu_test_live_errors();
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 5, nullptr, nullptr, 1, 1, "x");
  // Storing with RMI_ARGF_OWNED hands the error over to the buffer, so the test does not release
  // it itself.
  rmi_store_arg_buffer(&b, RMI_ARG_ERROR, e, 0, RMI_ARGF_OWNED);
  rmi_free_arg_buffer(&b);
  EXPECT_EQ(cu_test_live_errors(), live);
  // This is a local variable; without the owned flag the free call must not try to release it.
  int notOwned = 0;
  rmi_store_arg_buffer(&b, RMI_ARG_ATTR_IDS, &notOwned, 0, 0);
  rmi_free_arg_buffer(&b);  // not owned: left alone
}

TEST_F(RmWork, LibraryThreadErrorsReachTheRMAsInternal) {
  // A library thread's context turns an internal-only failure into 2610-906
  // and hands it to the scheduler as an asynchronous error.
  rmi_API.state = RMI_STATE_ACTIVE;
  // The context, not the call, decides where a failure goes: RMI_THREAD_CONTEXT marks a library
  // thread, which has no caller to return an error to.
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, RMI_ERR_INTERNAL_ONLY, "f.cpp", "1.1", 5, nullptr,
                                    RM_E_INVALID_CLASS_ID, 8),
            RM_E_INTERNAL);
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_work_item_t* w = rmi_queue_pop(&rmi_API.new_work);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  // The state was set by hand in the global rmi_API, so it is put back before any check can end
  // the test.
  rmi_API.state = RMI_STATE_UNINIT;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->request_kind, uint32_t(RMI_REQ_ASYNC_ERROR));
  // The buffer carries three things: the error code in word4, the severity as an integer in ptr
  // and the error object in word5.
  EXPECT_EQ(w->arg_b.kind, RMI_ARG_ASYNC_ERROR);
  EXPECT_EQ(w->arg_b.word4, RM_E_INTERNAL);
  EXPECT_EQ(reinterpret_cast<intptr_t>(w->arg_b.ptr), RM_ASYNC_SEVERE);
  auto* e = static_cast<cu_error_t*>(w->arg_b.word5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_error_id, RM_E_INTERNAL);
  rmi_error_context_t api = RMI_API_CONTEXT;
  EXPECT_EQ(rmi_free_work_item(w, &api), 0);  // releases the error too
}

}  // namespace
