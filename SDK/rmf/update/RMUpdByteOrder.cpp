#include "update/RMUpdByteOrder.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "byte_order.h"

namespace RMF_NS {

using kelvo_rmf::RMExtHdr;

namespace {

constexpr uint32_t kMsgBadUpdate = 65;  // 2645-064
constexpr int kMaxDepth = 8;

// A buffer that does not hold together, at the offset of its record (0:
// the header).
struct BadBuffer {
  uint32_t offset;
  bool zeroNext = false;  // a record whose next_o is 0
};

inline bool isArray(uint32_t t) { return t < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_ARRAY) != 0; }

// Walks the fields of a buffer region, reversing each when swap is set and
// using the (converted) value to step. Every step is bounded by end.
struct Walk {
  char* p;
  char* end;
  bool swap;
  uint32_t rec;  // offset of the record, for the error
  bool outward = false;  // local to foreign: step by the value before the swap

  [[noreturn, gnu::cold, gnu::noinline]] void bad() const { throw BadBuffer{rec}; }
  void need(uint64_t n) const {
    if (n > uint64_t(end - p)) bad();
  }
  // Swaps one field in place when asked; returns its value in local order.
  template <class T>
  T word() {
    need(sizeof(T));
    T v;
    memcpy(&v, p, sizeof(T));
    if (swap) {
      T s = sizeof(T) == 2 ? T(plat::swap16(uint16_t(v))) : T(plat::swap32(uint32_t(v)));
      memcpy(p, &s, sizeof(T));
      if (!outward) v = s;
    }
    p += sizeof(T);
    return v;
  }
  uint16_t u16() { return word<uint16_t>(); }
  uint32_t u32() { return word<uint32_t>(); }
  void u64() {
    need(8);
    if (swap) plat::swapAt64(p);
    p += 8;
  }
  void skip(uint64_t n) {
    need(n);
    p += n;
  }
  void handle() {
    need(20);
    u16();
    u16();
    for (int i = 0; i < 4; ++i) u32();
  }

  // One value of a type that holds no nested values (scalars, strings,
  // binaries, handles) at q, bounded by e; false for the others. Inlined
  // into loops that keep the position in locals: stores through char
  // pointers would otherwise make every field reload it from memory.
  [[gnu::always_inline]] inline bool flat(char*& q, char* e, uint32_t type, const bool sw, const bool out) const {
    auto word = [&](char* at) {
      uint32_t v;
      memcpy(&v, at, 4);
      if (sw) {
        uint32_t x = plat::swap32(v);
        memcpy(at, &x, 4);
        if (!out) v = x;
      }
      return v;
    };
    switch (type) {
      case QZ_INT32:
      case QZ_UINT32:
      case QZ_FLOAT32:
        if (e - q < 4) bad();
        word(q);
        q += 4;
        return true;
      case QZ_INT64:
      case QZ_UINT64:
      case QZ_FLOAT64:
        if (e - q < 8) bad();
        if (sw) plat::swapAt64(q);
        q += 8;
        return true;
      case QZ_CHAR_PTR: {
        if (e - q < 4) bad();
        uint32_t n = word(q);
        q += 4;
        if (n != 0) {
          uint64_t room = (uint64_t(n) + 4) & ~uint64_t(3);
          if (room > uint64_t(e - q)) bad();
          q += room;
        }
        return true;
      }
      case QZ_BINARY_PTR: {
        if (e - q < 4) bad();
        uint64_t room = (uint64_t(word(q)) + 7) & ~uint64_t(3);
        if (room > uint64_t(e - q)) bad();
        q += room;
        return true;
      }
      case QZ_RSRC_HANDLE_PTR:
        if (e - q < 20) bad();
        if (sw) {
          uint32_t h;  // two u16 fields, each reversed on its own
          memcpy(&h, q, 4);
          h = ((h & 0x00ff00ffu) << 8) | ((h >> 8) & 0x00ff00ffu);
          memcpy(q, &h, 4);
          for (int k = 1; k < 5; ++k) word(q + 4 * k);
        }
        q += 20;
        return true;
      default:
        if (type >= QZ_DATA_TYPE_COUNT) bad();  // no data type
        if (type == QZ_SD_PTR || (cu_dtc_table_1[type] & CU_DTC_ARRAY) != 0) return false;
        return true;  // the types that pack to nothing
    }
  }

  // A count word at q.
  [[gnu::always_inline]] inline uint32_t count(char*& q, char* e, const bool sw, const bool out) const {
    if (e - q < 4) bad();
    uint32_t v;
    memcpy(&v, q, 4);
    if (sw) {
      uint32_t x = plat::swap32(v);
      memcpy(q, &x, 4);
      if (!out) v = x;
    }
    q += 4;
    return v;
  }

  // Any value; structured data and arrays element by element.
  void value(uint32_t type, int depth) {
    char* q = p;
    char* const e = end;
    const bool sw = swap, out = outward;
    if (!flat(q, e, type, sw, out)) {
      if (depth > kMaxDepth) bad();
      uint32_t n = count(q, e, sw, out);
      if (uint64_t(n) * 4 > uint64_t(e - q)) bad();  // every element takes 4 bytes at least
      if (type == QZ_SD_PTR) {
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t t = count(q, e, sw, out);
          if (!flat(q, e, t, sw, out)) {
            p = q;
            value(t, depth + 1);
            q = p;
          }
        }
      } else {
        uint32_t base = cu_dtc_base_types_1[type];
        uint32_t width = base == QZ_INT32 || base == QZ_UINT32 || base == QZ_FLOAT32   ? 4
                         : base == QZ_INT64 || base == QZ_UINT64 || base == QZ_FLOAT64 ? 8
                                                                                      : 0;
        if (width != 0) {  // fixed-width elements in one pass
          if (uint64_t(n) * width > uint64_t(e - q)) bad();
          if (sw) {
            if (width == 4) {
              for (uint32_t i = 0; i < n; ++i) plat::swapAt32(q + 4 * i);
            } else {
              for (uint32_t i = 0; i < n; ++i) plat::swapAt64(q + 8 * i);
            }
          }
          q += uint64_t(n) * width;
          n = 0;
        }
        for (uint32_t i = 0; i < n; ++i)
          if (!flat(q, e, base, sw, out)) {
            p = q;
            value(base, depth + 1);
            q = p;
          }
      }
    }
    p = q;
  }

  // The values of a row or resource.
  void values(const uint16_t* types, uint32_t n) {
    char* q = p;
    char* const e = end;
    const bool sw = swap, out = outward;
    for (uint32_t i = 0; i < n; ++i)
      if (!flat(q, e, types[i], sw, out)) {
        p = q;
        value(types[i], 0);
        q = p;
      }
    p = q;
  }
};

// Column or attribute types: inline for the usual counts, no allocation.
struct Types {
  uint16_t inl[64];
  std::vector<uint16_t> big;
  uint16_t* data = inl;
  uint32_t count = 0;
  void resize(uint32_t n) {
    count = n;
    if (n > 64) {
      big.resize(n);
      data = big.data();
    } else {
      data = inl;
    }
  }
};

// The table part of kinds 2 to 5 and what follows it.
void tablePart(Walk& w, uint32_t kind) {
  char* base = w.p;
  uint32_t numColumns = w.u16();
  uint32_t numRows = w.u16();
  uint32_t lenNames = w.u16();
  w.u16();  // pad: its content is undefined, but it is a u16 field
  uint64_t namesAt = 8 + 4 * uint64_t(numColumns);
  w.p = base;
  w.need(namesAt + lenNames);
  w.p = base + 8;
  Types types;
  types.resize(numColumns);
  for (uint32_t i = 0; i < numColumns; ++i) {
    uint32_t ofs = w.u16();
    types.data[i] = w.u16();
    if (types.data[i] >= QZ_DATA_TYPE_COUNT || ofs < namesAt || ofs >= namesAt + lenNames || memchr(base + ofs, '\0', namesAt + lenNames - ofs) == nullptr)
      w.bad();
  }
  w.p = base + namesAt + lenNames;
  for (uint32_t r = 0; r < numRows; ++r) {
    char* row = w.p;
    uint32_t len = w.u32();
    if (len < 4 || len > uint64_t(w.end - row)) w.bad();
    Walk v{w.p, row + len, w.swap, w.rec, w.outward};
    v.values(types.data, numColumns);
    w.p = row + len;
  }
  if (kind == 4) {
    uint32_t kt = w.u32();
    w.value(kt, 0);
  } else if (kind == 5) {
    w.u32();
  }
}

// The attribute part of kinds 8, 10, 11 and 13; its types into types.
[[gnu::always_inline]] inline uint32_t attrPart(Walk& w, Types& types) {
  uint32_t numResources = w.u16();
  uint32_t numAttrs = w.u16();
  w.need(4 * uint64_t(numAttrs));
  types.resize(numAttrs);
  char* q = w.p;
  const bool sw = w.swap, out = w.outward;
  uint16_t* const td = types.data;
  const bool little = kelvo_rmf::RMIsLittleEndian();
  for (uint32_t i = 0; i < numAttrs; ++i, q += 4) {
    // id and type: two u16 in one word, each reversed on its own
    uint32_t v;
    memcpy(&v, q, 4);
    if (sw) {
      uint32_t x = ((v & 0x00ff00ffu) << 8) | ((v >> 8) & 0x00ff00ffu);
      memcpy(q, &x, 4);
      if (!out) v = x;
    }
    td[i] = uint16_t(little ? v >> 16 : v & 0xffffu);
  }
  w.p = q;
  return numResources;
}

// One record at w.p (bounded by the buffer end); result its length, 0 for
// a record whose next_o is 0.
uint32_t record(char* buf, uint32_t off, uint32_t length, bool swap, bool outward, bool v1Header) {
  if (length - off < 16) throw BadBuffer{off};
  char* rh = buf + off;
  auto field = [&](int i) {
    uint32_t v;
    memcpy(&v, rh + 4 * i, 4);
    if (swap) {
      uint32_t x = plat::swap32(v);
      memcpy(rh + 4 * i, &x, 4);
      if (!outward) v = x;
    }
    return v;
  };
  uint32_t next = field(0);
  uint32_t kind = field(1);
  field(2);
  uint32_t lenSd = field(3);
  if (next == 0) return 0;
  if (next < 16 || next % 4 != 0 || next > length - off || lenSd > next - 16) throw BadBuffer{off};
  char* rec = buf + off;
  char* end = rec + next;
  if (lenSd == 4) {  // no options: the count word alone
    uint32_t n;
    memcpy(&n, rec + 16, 4);
    if (swap) {
      uint32_t x = plat::swap32(n);
      memcpy(rec + 16, &x, 4);
      if (!outward) n = x;
    }
    if (n != 0) throw BadBuffer{off};
  } else if (lenSd != 0) {
    Walk o{rec + 16, rec + 16 + lenSd, swap, off, outward};
    o.value(QZ_SD_PTR, 0);
  }
  Walk w{rec + 16 + lenSd, end, swap, off, outward};
  Types types;
  switch (kind) {
    case 1: {
      uint32_t len = w.u32();
      w.need(len);
      break;
    }
    case 2:
    case 3:
    case 4:
    case 5:
      tablePart(w, kind);
      break;
    case 7: {
      Walk v{rec + 16, end, swap, off, outward};
      v.u64();  // gbl_version
      uint32_t number;
      if (v1Header) {
        number = v.u32();
        v.skip(4);
      } else {
        v.skip(4);  // pad
        number = v.u32();
      }
      v.need(16 * uint64_t(number));
      for (uint32_t i = 0; i < number; ++i) {
        v.u32();
        v.skip(4);  // pad
        v.u64();
      }
      break;
    }
    case 8:
    case 10: {
      uint32_t numResources = attrPart(w, types);
      for (uint32_t r = 0; r < numResources; ++r) {
        char* res = w.p;
        uint32_t len = w.u32();
        if (len < 24 || len > uint64_t(w.end - res)) w.bad();
        w.handle();
        Walk v{w.p, res + len, swap, off, outward};
        v.values(types.data, types.count);
        w.p = res + len;
      }
      break;
    }
    case 9:
      w.handle();
      break;
    case 11:
      attrPart(w, types);
      w.values(types.data, types.count);
      break;
    case 13: {
      uint32_t rows = attrPart(w, types);
      for (uint32_t r = 0; r < rows; ++r) {
        char* row = w.p;
        uint32_t len = w.u32();
        if (len < 4 || len > uint64_t(w.end - row)) w.bad();
        Walk v{w.p, row + len, swap, off, outward};
        v.values(types.data, types.count);
        w.p = row + len;
      }
      break;
    }
    default:  // 6 and the kinds without payload of their own
      break;
  }
  return next;
}

uint8_t localMark() { return kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0; }

enum class Mode { Check, Inward, Outward };

// Checks a whole buffer, converts it from the other order (Inward) or to it
// (Outward); the offset of a record whose next_o is 0, or 0. Throws
// BadBuffer.
int walkBuffer(void* pBuffer, uint32_t bufLen, Mode mode) {
  if (pBuffer == nullptr || (reinterpret_cast<uintptr_t>(pBuffer) & 3) != 0 || bufLen < 8) throw BadBuffer{0};
  auto* buf = static_cast<char*>(pBuffer);
  auto* h = static_cast<RMExtHdr*>(pBuffer);
  bool foreign = (h->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) != localMark();
  bool v1 = h->version <= 1;
  if (v1 && (foreign || mode == Mode::Outward)) throw BadBuffer{0};  // the 8-byte form carries no conversion
  if (foreign != (mode == Mode::Inward)) throw BadBuffer{0};
  bool swap = mode != Mode::Check;
  uint32_t length, first;
  if (v1) {
    length = h->length;
    first = 8;
  } else {
    if (bufLen < 16) throw BadBuffer{0};
    length = mode == Mode::Inward ? plat::swap32(h->len_v2) : h->length;
    first = 16;
  }
  if (length < first || length > bufLen) throw BadBuffer{0};
  if (swap) {
    uint32_t stored = mode == Mode::Inward ? length : plat::swap32(length);
    h->len_v2 = stored;
    h->length = stored;
  }
  int result = 0;
  uint32_t off = first;
  while (off < length) {
    uint32_t next = record(buf, off, length, swap, mode == Mode::Outward, v1);
    if (next == 0) {
      if (mode == Mode::Check) throw BadBuffer{off, true};
      kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
        c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, 0x40e, 2u, &off, 4u, &pBuffer, uint32_t(sizeof pBuffer));
      });
      result = int(off);
      break;
    }
    off += next;
  }
  if (swap) {
    uint8_t mark = mode == Mode::Inward ? localMark() : uint8_t(localMark() ^ kelvo_rmf::RMUPD_LITTLE_ENDIAN);
    h->content_flags = uint8_t((h->content_flags & ~kelvo_rmf::RMUPD_LITTLE_ENDIAN) | mark);
  }
  return result;
}

[[noreturn]] void refuse(const char* routine, unsigned line) {
  throw kelvo_rmf::RMInternalError(routine, line, __FILE__, kMsgBadUpdate);
}

}  // namespace

int swapUpdByteOrder(RMVerData*, void* pBuffer, uint32_t bufLen) {
  if (pBuffer != nullptr && bufLen >= 8) {
    auto* h = static_cast<RMExtHdr*>(pBuffer);
    // A buffer in local order is left as it is (after a check).
    if ((h->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) == localMark()) {
      try {
        walkBuffer(pBuffer, bufLen, Mode::Check);
      } catch (const BadBuffer& b) {
        if (b.zeroNext) return int(b.offset);  // reported, not refused
        refuse("swapUpdByteOrder", __LINE__);
      }
      return 0;
    }
  }
  try {
    return walkBuffer(pBuffer, bufLen, Mode::Inward);
  } catch (const BadBuffer&) {
    refuse("swapUpdByteOrder", __LINE__);
  }
}

void checkUpdBuffer(const void* pBuffer, uint32_t bufLen) {
  try {
    walkBuffer(const_cast<void*>(pBuffer), bufLen, Mode::Check);
  } catch (const BadBuffer&) {
    refuse("checkUpdBuffer", __LINE__);
  }
}

int swapUpdToOtherOrder(void* pBuffer, uint32_t bufLen) {
  try {
    return walkBuffer(pBuffer, bufLen, Mode::Outward);
  } catch (const BadBuffer&) {
    refuse("swapUpdToOtherOrder", __LINE__);
  }
}

void swapPackedValues(char** ppIn, const char* pEnd, const qz_data_type_t* pTypes, uint32_t count) {
  Walk w{*ppIn, const_cast<char*>(pEnd), true, 0};
  try {
    for (uint32_t i = 0; i < count; ++i) w.value(pTypes[i], 0);
  } catch (const BadBuffer&) {
    refuse("swapPackedValues", __LINE__);
  }
  *ppIn = w.p;
}

void swapRH(qz_resource_handle_t* pRH) {
  char* p = reinterpret_cast<char*>(pRH);
  Walk w{p, p + 20, true, 0};
  w.handle();
}

void swapVerMsgByteOrder(kelvo_rmf::RMVersionInfo* pMsg, uint32_t msgLen) {
  if (pMsg == nullptr || msgLen < 8) refuse("swapVerMsgByteOrder", __LINE__);
  if (pMsg->version <= 1) return;  // the 8-byte form carries no order mark
  if ((pMsg->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) == localMark()) return;
  if (msgLen < 32 || (reinterpret_cast<uintptr_t>(pMsg) & 3) != 0) refuse("swapVerMsgByteOrder", __LINE__);
  uint32_t len = plat::swap32(pMsg->len_v2);
  uint32_t n = plat::swap32(pMsg->num_objects);
  if (len < 32 || len > msgLen || n > (len - 32) / 16) refuse("swapVerMsgByteOrder", __LINE__);
  char* p = reinterpret_cast<char*>(pMsg);
  Walk w{p + 16, p + len, true, 0};
  w.u64();
  w.skip(4);
  w.u32();
  for (uint32_t i = 0; i < n; ++i) {
    w.u32();
    w.skip(4);
    w.u64();
  }
  pMsg->len_v2 = len;
  pMsg->length = len;
  pMsg->content_flags = uint8_t((pMsg->content_flags & ~kelvo_rmf::RMUPD_LITTLE_ENDIAN) | localMark());
}

}  // namespace RMF_NS
