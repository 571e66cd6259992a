// A typed value in a trace record.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "trace/RMFTrace.h"
#include "registry/RMUtils.h"

namespace kelvo_rmf {

namespace {

// Turns one typed value, together with the pointer and length pairs passed after it, into a single
// trace record. The entry point settles the record id, collects the pairs, appends the value's own
// bytes as the last pair and hands the arrays to a helper that spreads them over fixed-arity
// calls. A value that holds further pointers is first flattened into one block, on the stack when
// it fits and otherwise on the heap.
constexpr size_t kStackFlatten = 4095;
constexpr unsigned kMaxPairs = 5;

// n is at most kMaxPairs, as the caller keeps four pairs and adds one for the value, so the
// default case means exactly five.
void record(kelvo_base::CTraceComponent* c, uint32_t id, unsigned n, const void* const* p, const uint32_t* l) {
  const unsigned cat = RMF_TRACE_INFO;
  switch (n) {
    case 0: c->recordId(cat, 0, id); break;
    case 1: c->recordData(cat, 0, id, 1u, p[0], l[0]); break;
    case 2: c->recordData(cat, 0, id, 2u, p[0], l[0], p[1], l[1]); break;
    case 3: c->recordData(cat, 0, id, 3u, p[0], l[0], p[1], l[1], p[2], l[2]); break;
    case 4: c->recordData(cat, 0, id, 4u, p[0], l[0], p[1], l[1], p[2], l[2], p[3], l[3]); break;
    default: c->recordData(cat, 0, id, 5u, p[0], l[0], p[1], l[1], p[2], l[2], p[3], l[3], p[4], l[4]); break;
  }
}

}  // namespace

void RMTraceValue(uint32_t traceId, qz_data_type_t type, const qz_value_t* pValue, uint32_t count, ...) {
  if (!RMTraceActive.load(std::memory_order_relaxed)) return;
  uint32_t id = traceId;
  // Each type gets its own id: for a type numbered 3, both 0xffffffff and 0x258 give 0x25b, while
  // an id such as 0x100 stays as it is.
  if (traceId == 0xffffffffu) id = 0x258 + uint32_t(type);
  else if (traceId == 0x178 || traceId == 0x258 || traceId == 0x190) id = traceId + uint32_t(type);

  const void* ptrs[kMaxPairs];
  uint32_t lens[kMaxPairs];
  unsigned n = 0;
  va_list ap;
  va_start(ap, count);
  for (uint32_t k = 0; k < count; ++k) {
    const void* p = va_arg(ap, const void*);
    uint32_t l = va_arg(ap, uint32_t);
    // The last slot stays reserved for the value: with count 6, the first four pairs are kept and
    // the other two are read but dropped.
    if (n < kMaxPairs - 1) {
      ptrs[n] = p;
      lens[n++] = l;
    }
  }
  va_end(ap);

  char stackBuf[kStackFlatten];
  char* heap = nullptr;
  bool skip = false;
  if (pValue != nullptr && int(type) >= 0 && int(type) < QZ_DATA_TYPE_COUNT) {
    switch (type) {
      case QZ_INT32: case QZ_UINT32: case QZ_FLOAT32:
        ptrs[n] = pValue;
        lens[n++] = 4;
        break;
      case QZ_INT64: case QZ_UINT64: case QZ_FLOAT64:
        ptrs[n] = pValue;
        lens[n++] = 8;
        break;
      case QZ_CHAR_PTR: case QZ_BINARY_PTR: case QZ_RSRC_HANDLE_PTR:
      case QZ_INT32_ARRAY: case QZ_UINT32_ARRAY: case QZ_INT64_ARRAY: case QZ_UINT64_ARRAY:
      case QZ_FLOAT32_ARRAY: case QZ_FLOAT64_ARRAY:
        if (pValue->ptr_char != nullptr) {
          ptrs[n] = pValue->ptr_char;
          lens[n++] = uint32_t(RMSizeValue(type, pValue));
        }
        break;
      case QZ_SD_PTR: case QZ_CHAR_PTR_ARRAY: case QZ_BINARY_PTR_ARRAY: case QZ_RSRC_HANDLE_PTR_ARRAY:
      case QZ_SD_PTR_ARRAY: {
        if (pValue->ptr_char == nullptr) break;
        size_t size = RMSizeValue(type, pValue);
        char* buf = stackBuf;
        if (size > sizeof stackBuf) {
          heap = static_cast<char*>(calloc(1, size));
          if (heap == nullptr) {
            skip = true;
            break;
          }
          buf = heap;
        } else {
          // Zeroing covers the alignment gaps the copy skips, which would otherwise put old stack
          // bytes in the record.
          memset(stackBuf, 0, size);
        }
        // A relative copy with its own start as base, so the record holds no address.
        qz_value_t flat;
        char* cur = buf;
        RMCopyValue(type, pValue, &flat, &cur, buf);
        ptrs[n] = buf;
        lens[n++] = uint32_t(cur - buf);
        break;
      }
      default: break;
    }
  }
  if (!skip)
    RMTraceWith([&](kelvo_base::CTraceComponent* c) { record(c, id, n, ptrs, lens); });
  // Must follow the trace call, because ptrs may point into this block.
  free(heap);
}

}  // namespace kelvo_rmf
