// QelBinderMemory: bump allocation over fixed blocks, free chains, history.
#include "binder/qelbind_memory.h"

#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>

#include "binder/qelbind_internal.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "vorla_host.h"

QelBinderMemory* QelBinderMemory::current = nullptr;

namespace {

void hostTrace(void*, uint32_t category, const char* text) { vorla_daemon_zandu_trace(category, 2, text); }

int libcRand(void*) { return ::rand(); }

const char* resourceExcludeList(void*, resource_structure* res) {
  if (res == nullptr || res->resQEL == nullptr) return nullptr;
  QelImmStr::Handle* hText = nullptr;
  res->resQEL->getVariable(QelLogic::VorlaExcludeList::cv_hVariableId, hText);
  return hText != nullptr ? static_cast<const char*>(QelImmStr::getText(hText)) : nullptr;
}

}  // namespace

QelBinderMemory::QelBinderMemory()
    : iv_ceiling(defaultMemoryCeiling()),
      iv_max_blocks(iv_ceiling / kBlockSize),
      iv_mempool(qel_init_mempool(kPoolSize)),
      iv_bindLog(),
      iv_sink(hostTrace),
      iv_rand(libcRand),
      iv_exclude(resourceExcludeList) {
  // A block the heap does not give stays null and is never handed out.
  for (int i = 0; i < kNumBlocks; ++i) iv_mem_blocks[i] = static_cast<char*>(::malloc(kBlockSize));
  current = this;
}

QelBinderMemory::~QelBinderMemory() {
  // The last problem's records lie in the blocks; only its heap parts go.
  if (iv_last_bp != nullptr) {
    qel_deleteVarString(iv_mempool, iv_last_bp->auditTrail);
    iv_last_bp = nullptr;
  }
  for (int i = 0; i < kNumBlocks; ++i) ::free(iv_mem_blocks[i]);
  for (char* block : iv_extra_blocks) ::free(block);
  ::free(iv_mempool);
  if (current == this) current = nullptr;
}

void* QelBinderMemory::take(int32_t size, bool zeroed) {
  if (size < 0) return nullptr;
  const size_t need = (static_cast<size_t>(size) + kAlign - 1) & ~(kAlign - 1);
  const uint64_t taken = static_cast<uint64_t>(iv_total_mem_blocks) + iv_large_blocks;
  if (need > static_cast<size_t>(kBlockSize)) {
    // One heap allocation of its own, charged as the blocks it spans; the
    // current block stays open for the requests after it.
    const uint64_t spans = (need + kBlockSize - 1) / kBlockSize;
    if (taken + spans > iv_max_blocks) return nullptr;
    char* large = static_cast<char*>(zeroed ? ::calloc(1, need) : ::malloc(need));
    if (large == nullptr) return nullptr;
    try {
      iv_extra_blocks.push_back(large);
    } catch (const std::bad_alloc&) {
      ::free(large);
      return nullptr;
    }
    iv_large_blocks += spans;
    return large;
  }
  if (iv_mem_block == nullptr || static_cast<int32_t>(need) > iv_free_mem) {
    if (taken >= iv_max_blocks || iv_total_mem_blocks == INT32_MAX) return nullptr;
    char* block = nullptr;
    if (iv_total_mem_blocks < kNumBlocks) {
      block = iv_mem_blocks[iv_total_mem_blocks];
    } else {
      block = static_cast<char*>(::malloc(kBlockSize));
      if (block != nullptr) {
        try {
          iv_extra_blocks.push_back(block);
        } catch (const std::bad_alloc&) {
          ::free(block);
          block = nullptr;
        }
      }
    }
    if (block == nullptr) return nullptr;
    ++iv_total_mem_blocks;
    iv_mem_block = block;
    iv_free_mem = kBlockSize;
  }
  void* p = iv_mem_block;
  iv_mem_block += need;
  iv_free_mem -= static_cast<int32_t>(need);
  if (zeroed) memset(p, 0, need);
  return p;
}

void QelBinderMemory::perm_mem_reset() {
  iv_mem_block = nullptr;
  iv_free_mem = 0;
  iv_total_mem_blocks = 0;
  iv_large_blocks = 0;
  for (char* block : iv_extra_blocks) ::free(block);
  std::vector<char*>().swap(iv_extra_blocks);
  iv_bindLog.erase();
  iv_pendingLog.clear();
}

uint64_t QelBinderMemory::defaultMemoryCeiling() {
  const uint64_t firstTier = static_cast<uint64_t>(kNumBlocks) * kBlockSize;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return firstTier;
  const uint64_t quarter = static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(pageSize);
  return quarter > firstTier ? quarter : firstTier;
}

void QelBinderMemory::setMemoryCeiling(uint64_t bytes) {
  iv_ceiling = bytes != 0 ? bytes : defaultMemoryCeiling();
  iv_max_blocks = iv_ceiling / kBlockSize;
}

void QelBinderMemory::perm_chain_reset() {
  iv_free_rl_chain = nullptr;
  iv_free_od_chain = nullptr;
  iv_free_ot_chain = nullptr;
  iv_free_gd_chain = nullptr;
  iv_free_ct_chain = nullptr;
  iv_free_bp_chain = nullptr;
}

void QelBinderMemory::recordHistory(uint32_t category, const char* text) const {
  if (iv_traceLevel == 0 || iv_sink == nullptr) return;
  iv_sink(iv_sinkCtx, category, text != nullptr ? text : "");
}

void qelbind::traceLine(const Piece* pieces, size_t count, size_t length) {
  // A line sink builds the text itself, unless the line takes a copy on
  // the pool (trace).
  QelBinderMemory* m = QelBinderMemory::current;
  if (m != nullptr && m->historyLineSink() != nullptr && m->traceLevel() != 0) {
    qel_mempool* pool = m->pool();
    if (pool == nullptr || pool->objs < pool->max_objs) {
      m->historyLineSink()(m->historySinkCtx(), pieces, count, length);
      return;
    }
  }
  // Grown to the longest line so far, then reused.
  static std::string buffer(256, '\0');
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t n = pieces[k].length;
    if (buffer.size() - at <= n) buffer.resize(2 * (at + n + 1));
    if (n <= 16)
      copySmall(&buffer[at], pieces[k].text, n);
    else
      memcpy(&buffer[at], pieces[k].text, n);
    at += n;
  }
  buffer[at] = '\0';
  trace(buffer.data());
}

void* perm_mem(int32_t size) {
  return QelBinderMemory::current != nullptr ? QelBinderMemory::current->perm_mem(size) : nullptr;
}

void recordBindHistory(const IString& text) {
  if (QelBinderMemory::current != nullptr) QelBinderMemory::current->recordHistory(1, text);
}

void recordAuditBindHistory(const IString& text) {
  if (QelBinderMemory::current != nullptr) QelBinderMemory::current->recordHistory(4, text);
}

qel_mempool* binderPool() { return QelBinderMemory::current != nullptr ? QelBinderMemory::current->pool() : nullptr; }
