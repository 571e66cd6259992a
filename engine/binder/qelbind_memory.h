// QelBinderMemory: the binder's memory and bind history for one structure.
//
// The permanent binder memory is a bump allocator over blocks of 64 KiB. The
// first tier, 150 blocks, is taken once, when the object is made, and reset
// (not freed) at the start of each bind cycle. When a cycle has used it up,
// further blocks come from the heap, as long as the blocks in use stay
// within the ceiling (bytes; by default a quarter of physical memory); the
// reset returns those extra blocks to the heap. Beside the blocks: the six
// free chains of binder records, the binder's var-string pool, the binder
// log and the last cycle's master problem. QelBinderMemory::current names
// the one the binder works on.
//
// Requests are rounded up to the alignment of a pointer (the records hold
// native pointers). A request over one block is one heap allocation of its
// own, charged against the ceiling as the blocks it spans and freed at the
// reset like the extra blocks. A request that needs blocks past the ceiling
// or that the heap does not give yields null. Nothing is released singly.
//
// The bind history goes through a sink (by default the host's trace); the
// binder's random draws go through one seam that tests can script.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/IString.h"
#include "base/QelTextPiece.h"
#include "binder/qelbind.h"

class QelBinderMemory {
 public:
  static constexpr int32_t kBlockSize = 65536;
  static constexpr int32_t kNumBlocks = 150;
  static constexpr uint32_t kPoolSize = 50000;
  static constexpr uint32_t kDefaultTraceLevel = 31;
  static constexpr size_t kAlign = alignof(void*);

  // One bind-history line: category 1 (trace) or 4 (audit), and the text.
  typedef void (*HistorySink)(void* ctx, uint32_t category, const char* text);
  // One bind-history line of category 1 as the pieces that make it, length
  // bytes in all: the sink builds the text itself.
  typedef void (*HistoryLineSink)(void* ctx, const QelTextPiece* pieces, size_t count, size_t length);
  // The random draw (rand of the C library by default).
  typedef int (*RandFunc)(void* ctx);
  // The text of a resource's exclude list, or null when it has none.
  typedef const char* (*ExcludeListFunc)(void* ctx, resource_structure* res);

  // Takes the blocks and the pool and becomes current.
  QelBinderMemory();
  // Frees the last problem's heap parts, the blocks and the pool; current
  // becomes null when it was this one.
  ~QelBinderMemory();
  QelBinderMemory(const QelBinderMemory&) = delete;
  QelBinderMemory& operator=(const QelBinderMemory&) = delete;

  static QelBinderMemory* current;

  // size bytes of binder memory, or null.
  void* perm_mem(int32_t size) { return take(size, false); }
  // size bytes of zeroed binder memory, or null. A request over one block
  // comes zeroed from the heap: fresh pages are not written again.
  void* perm_mem_zeroed(int32_t size) { return take(size, true); }
  // All first-tier blocks reusable, the extra blocks freed, the binder log
  // emptied.
  void perm_mem_reset();
  // The six free chains emptied without visiting their records.
  void perm_chain_reset();

  // Bind history: nothing while the trace level is 0.
  void recordHistory(uint32_t category, const char* text) const;
  // The sink of every line; a line sink set before is dropped.
  void setHistorySink(HistorySink sink, void* ctx) {
    iv_sink = sink;
    iv_sinkCtx = ctx;
    iv_lineSink = nullptr;
  }
  // Beside the sink (same context): takes the lines made of pieces
  // (qelbind::traceLine) where it is set.
  void setHistoryLineSink(HistoryLineSink sink) { iv_lineSink = sink; }
  HistoryLineSink historyLineSink() const { return iv_lineSink; }
  void* historySinkCtx() const { return iv_sinkCtx; }
  uint32_t traceLevel() const { return iv_traceLevel; }
  void setTraceLevel(uint32_t level) { iv_traceLevel = level; }

  int rand() const { return iv_rand(iv_randCtx); }
  RandFunc randFunc() const { return iv_rand; }
  void* randCtx() const { return iv_randCtx; }
  void setRand(RandFunc f, void* ctx) {
    iv_rand = f;
    iv_randCtx = ctx;
  }
  const char* excludeList(resource_structure* res) const { return iv_exclude(iv_excludeCtx, res); }
  void setExcludeList(ExcludeListFunc f, void* ctx) {
    iv_exclude = f;
    iv_excludeCtx = ctx;
  }

  qel_mempool* pool() const { return iv_mempool; }
  // The binder log, with the text appended through appendLog.
  IString& bindLog() {
    flushLog();
    return iv_bindLog;
  }
  // Appends to the binder log. The text is collected and taken into the
  // log in one piece when the log is read: appending to the var string
  // would take its whole length each time.
  void appendLog(const char* text) {
    if (text != nullptr) iv_pendingLog += text;
  }
  void appendLog(char c) { iv_pendingLog += c; }
  // Blocks in use this cycle, of both tiers, with the blocks the requests
  // over one block span.
  int32_t blocksTaken() const { return iv_total_mem_blocks + static_cast<int32_t>(iv_large_blocks); }
  // Heap allocations beyond the first tier (blocks and requests over one
  // block), held until the next reset.
  size_t extraBlocks() const { return iv_extra_blocks.size(); }

  // The most bytes the blocks of one cycle may take; 0 restores the default.
  // A ceiling below the first tier also holds back first-tier blocks.
  void setMemoryCeiling(uint64_t bytes);
  uint64_t memoryCeiling() const { return iv_ceiling; }
  // A quarter of physical memory (the first tier when it cannot be read).
  static uint64_t defaultMemoryCeiling();

  // Free chains, one per record kind.
  resource_list_structure* iv_free_rl_chain = nullptr;
  option_structure* iv_free_od_chain = nullptr;
  option_table_structure* iv_free_ot_chain = nullptr;
  group_data_structure* iv_free_gd_chain = nullptr;
  constraint_table_structure* iv_free_ct_chain = nullptr;
  binding_problem_structure* iv_free_bp_chain = nullptr;

  // The last cycle's master problem, kept until the next cycle frees it.
  binding_problem_structure* iv_last_bp = nullptr;

 private:
  void* take(int32_t size, bool zeroed);

  // Bump allocation state.
  char* iv_mem_block = nullptr;
  int32_t iv_free_mem = 0;
  char* iv_mem_blocks[kNumBlocks];
  int32_t iv_total_mem_blocks = 0;
  // Heap blocks past the first tier and requests over one block, in the
  // order taken.
  std::vector<char*> iv_extra_blocks;
  // Blocks the requests over one block span.
  uint64_t iv_large_blocks = 0;
  uint64_t iv_ceiling;
  // Blocks the ceiling allows.
  uint64_t iv_max_blocks;

  qel_mempool* iv_mempool;
  IString iv_bindLog;
  std::string iv_pendingLog;
  void flushLog() {
    if (iv_pendingLog.empty()) return;
    iv_bindLog += iv_pendingLog.c_str();
    iv_pendingLog.clear();
  }
  uint32_t iv_traceLevel = kDefaultTraceLevel;

  // Seams.
  HistorySink iv_sink;
  void* iv_sinkCtx = nullptr;
  HistoryLineSink iv_lineSink = nullptr;
  RandFunc iv_rand;
  void* iv_randCtx = nullptr;
  ExcludeListFunc iv_exclude;
  void* iv_excludeCtx = nullptr;
};

// perm_mem on the current binder memory; null without one.
void* perm_mem(int32_t size);
// Bind-history lines on the current binder memory (categories 1 and 4).
void recordBindHistory(const IString& text);
void recordAuditBindHistory(const IString& text);
// The current binder memory's string pool (null without one).
qel_mempool* binderPool();
