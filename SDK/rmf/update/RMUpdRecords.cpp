/*
 * Builds the records of an update buffer and turns a received buffer back into a list of unpacked
 * updates. A writer works out its sizes first, reserves space through getSpace, appends header,
 * options, columns and values, and stores the record length last; when a step fails, the write
 * offset goes back to the start of the record. Sizing and packing functions form pairs, and a size
 * may exceed what is packed but must not fall below it. On the way in, unpackBuffer checks the
 * buffer, unpackCommon reads header and options, and completeUpdate reads the rest by kind.
 * Unpacked strings, binaries and handles point into the buffer, so it must outlive the list.
 */
#include "update/RMUpdRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "registry/RMTree.h"
#include "update/RMUpdByteOrder.h"
#include "registry/RMUtilsTable.h"

namespace RMF_NS {

using kelvo_rmf::RMExtHdr;
using kelvo_rmf::RMUpdBufInfo;
using kelvo_rmf::RMUpdHdr;

namespace {

constexpr uint32_t kMsgBadUpdate = 65;  // 2645-064
// Nesting is counted from 0 and readSd refuses a depth above this, so the recursion has a fixed
// bound whatever the input holds. An array of structured data uses up two levels, one for the
// array and one for its elements.
constexpr int kMaxDepth = 8;            // structured data inside structured data

// The line is passed in by the caller so that the exception names the check that failed, not this
// helper.
[[noreturn]] void badUpdate(const char* routine, unsigned line) {
  throw kelvo_rmf::RMInternalError(routine, line, __FILE__, kMsgBadUpdate);
}
[[noreturn]] void noMemory(const char* routine, unsigned line) {
  throw kelvo_rmf::RMOperError(routine, line, __FILE__, "malloc", ENOMEM);
}

// A null string counts as length 0, so null and "" are packed alike and cannot be told apart by
// the reader.
inline uint32_t strSize(const char* s) { return s == nullptr ? 0 : uint32_t(strlen(s)); }
// The range test comes first because t may be a type word straight from a buffer, and it indexes a
// table.
inline bool isArray(uint32_t t) { return t < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_ARRAY) != 0; }
inline qz_data_type_t baseOf(uint32_t t) { return t < QZ_DATA_TYPE_COUNT ? cu_dtc_base_types_1[t] : QZ_UNKNOWN; }

// Moves the caller's pointer on. memcpy is used because a position in a record need not be aligned
// for the type.
inline void put32(char*& p, uint32_t v) {
  memcpy(p, &v, 4);
  p += 4;
}
inline uint32_t get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t get16(const char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// --- Sizes and packing ----------------------------------------------------------------------

uint32_t sizeScalarOrPtr(uint32_t type, const qz_value_t& v);

// Mirrors packSd: one count word, then a type word and the value for each element. A null pointer
// still takes the 4 bytes of a zero count.
uint32_t sizeSd(const qz_structured_data_t* sd) {
  if (sd == nullptr) return 4;
  uint32_t n = 4;
  for (uint32_t i = 0; i < sd->element_count; ++i)
    n += 4 + sizeScalarOrPtr(sd->elements[i].data_type, sd->elements[i].value);
  return n;
}

// Gives the room to reserve for one value, an upper bound of what packOne writes. For "abcde" it
// gives (5 + 8) & ~3 = 12, which is exact; for "" it gives 8 although only a 4-byte length is
// packed. Reserved bytes that stay unused are zero, and row lengths include them.
uint32_t sizeScalarOrPtr(uint32_t type, const qz_value_t& v) {
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32:
    case QZ_FLOAT32:
      return 4;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64:
      return 8;
    case QZ_CHAR_PTR:
      // Length word, characters and at least one NUL, rounded up to 4.
      return v.ptr_char == nullptr ? 4 : (strSize(v.ptr_char) + 8) & ~3u;
    case QZ_BINARY_PTR:
      // Length word and bytes rounded up to 4, with no NUL: 5 bytes take (5 + 7) & ~3 = 12.
      return v.ptr_binary == nullptr ? 4 : (v.ptr_binary->length + 7) & ~3u;
    case QZ_RSRC_HANDLE_PTR:
      return 20;
    case QZ_SD_PTR:
      return sizeSd(v.ptr_sd);
    case QZ_INT32_ARRAY:
    case QZ_UINT32_ARRAY:
    case QZ_FLOAT32_ARRAY:
      return v.ptr_array == nullptr ? 4 : 4 + 4 * v.ptr_array->element_count;
    case QZ_INT64_ARRAY:
    case QZ_UINT64_ARRAY:
    case QZ_FLOAT64_ARRAY:
      return v.ptr_array == nullptr ? 4 : 4 + 8 * v.ptr_array->element_count;
    case QZ_CHAR_PTR_ARRAY:
    case QZ_BINARY_PTR_ARRAY:
    case QZ_RSRC_HANDLE_PTR_ARRAY:
    case QZ_SD_PTR_ARRAY: {
      const qz_array_t* a = v.ptr_array;
      if (a == nullptr) return 4;
      uint32_t n = 4;
      for (uint32_t i = 0; i < a->element_count; ++i) {
        const qz_value_t& e = a->elements[i];
        switch (type) {
          case QZ_CHAR_PTR_ARRAY:
            n += e.ptr_char == nullptr ? 4 : 4 + ((strSize(e.ptr_char) + 4) & ~3u);
            break;
          case QZ_BINARY_PTR_ARRAY:
            // More generous than packBinary needs: a 4-byte binary counts 4 + 12 = 16 here and
            // packs into 8.
            n += e.ptr_binary == nullptr ? 4 : 4 + ((e.ptr_binary->length + 8) & ~3u);
            break;
          case QZ_RSRC_HANDLE_PTR_ARRAY:
            n += 20;
            break;
          default:
            n += sizeSd(e.ptr_sd);
        }
      }
      return n;
    }
    default:
      // A type that is not known takes no room, which agrees with packOne writing nothing for it.
      return 0;
  }
}

void packOne(char*& p, uint32_t type, const qz_value_t& v);

// A null pointer becomes a count of 0, and readSd gives that back as an allocated structure with
// no elements, not as null.
void packSd(char*& p, const qz_structured_data_t* sd) {
  if (sd == nullptr) {
    put32(p, 0);
    return;
  }
  put32(p, sd->element_count);
  for (uint32_t i = 0; i < sd->element_count; ++i) {
    put32(p, sd->elements[i].data_type);
    packOne(p, sd->elements[i].data_type, sd->elements[i].value);
  }
}

// Writes the length without the NUL, then the characters. A null or empty string is the zero
// length word alone, with no character area.
void packString(char*& p, const char* s) {
  uint32_t n = strSize(s);
  put32(p, n);
  if (n > 0) {
    // Leaves room for at least one zero byte after the text, since readOne demands a NUL at
    // position n: 3 characters take 4 bytes, 4 characters take 8.
    uint32_t room = (n + 4) & ~3u;
    memcpy(p, s, n);
    memset(p + n, 0, room - n);
    p += room;
  }
}

void packBinary(char*& p, const qz_binary_t* b) {
  if (b == nullptr) {
    put32(p, 0);
    return;
  }
  // The copy starts at the structure itself, whose first word is the length, so no separate length
  // word is written. With 5 bytes the room is 12 and the last 3 are set to zero.
  uint32_t room = (b->length + 7) & ~3u;
  memcpy(p, b, 4 + size_t(b->length));
  memset(p + 4 + b->length, 0, room - 4 - b->length);
  p += room;
}

// A handle has a fixed 20 bytes and no way to say "absent", so a null pointer is sent as the
// invalid handle.
void packHandle(char*& p, const qz_resource_handle_t* h) {
  memcpy(p, h != nullptr ? h : cu_ptr_invld_rsrc_hndl_1, 20);
  p += 20;
}

// Writes one value and moves p past it. There is no bounds check here: the caller must have
// reserved at least sizeScalarOrPtr bytes for the same type and value.
void packOne(char*& p, uint32_t type, const qz_value_t& v) {
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32:
    case QZ_FLOAT32:
      // Signed, unsigned and float values are copied as the same 4 raw bytes, so no conversion
      // takes place.
      memcpy(p, &v.val_uint32, 4);
      p += 4;
      break;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64:
      memcpy(p, &v.val_uint64, 8);
      p += 8;
      break;
    case QZ_CHAR_PTR:
      packString(p, v.ptr_char);
      break;
    case QZ_BINARY_PTR:
      packBinary(p, v.ptr_binary);
      break;
    case QZ_RSRC_HANDLE_PTR:
      packHandle(p, v.ptr_rsrc_handle);
      break;
    case QZ_SD_PTR:
      packSd(p, v.ptr_sd);
      break;
    default:
      if (!isArray(type)) break;
      {
        const qz_array_t* a = v.ptr_array;
        if (a == nullptr) {
          put32(p, 0);
          break;
        }
        put32(p, a->element_count);
        qz_data_type_t base = baseOf(type);
        // Elements carry no type word of their own, unlike those of structured data; the reader
        // derives their type from the array type.
        for (uint32_t i = 0; i < a->element_count; ++i) packOne(p, base, a->elements[i]);
      }
  }
}

// Used where a caller passes a null value pointer: it packs as the number 0, a zero length or
// count, or the invalid handle, depending on the type.
const qz_value_t kZero = {};

// --- Bounded reading --------------------------------------------------------------------

struct Reader {
  // Name reported when a check fails, so errors point to the public routine and not to the shared
  // helpers.
  const char* routine;
  char* p;
  const char* end;
  // Takes 64 bits so that a count times a size cannot wrap: 0x40000000 elements of 4 bytes would
  // be 0 in 32 bits and would pass. It relies on p never being past end, because the difference is
  // turned into an unsigned number.
  void need(uint64_t n, unsigned line) const {
    if (n > uint64_t(end - p)) badUpdate(routine, line);
  }
  uint32_t u32() {
    need(4, __LINE__);
    uint32_t v = get32(p);
    p += 4;
    return v;
  }
};

void freeValue(uint32_t type, qz_value_t& v);

void readOne(Reader& r, uint32_t type, qz_value_t& v, int depth);

// Returns an allocated structure that the caller releases through freeValue. Strings, binaries and
// handles in it still point into the buffer.
qz_structured_data_t* readSd(Reader& r, int depth) {
  if (depth > kMaxDepth) badUpdate(r.routine, __LINE__);
  uint32_t n = r.u32();
  // This also limits the allocation below: a count of 1000 with 400 bytes left is refused before
  // any memory is requested.
  r.need(uint64_t(n) * 4, __LINE__);  // each element holds at least its type
  auto* sd = static_cast<qz_structured_data_t*>(
      calloc(1, offsetof(qz_structured_data_t, elements) + sizeof(qz_sd_element_t) * (n == 0 ? 1 : n)));
  if (sd == nullptr) noMemory("unpackValues", __LINE__);
  sd->element_count = 0;
  try {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = r.u32();
      sd->elements[i].data_type = t;
      // The count grows before the value is read, so the catch block frees exactly the elements
      // reached. The element that failed is harmless there, since readOne leaves it null.
      sd->element_count = i + 1;
      readOne(r, t, sd->elements[i].value, depth + 1);
    }
  } catch (...) {
    // Wrapped in a value so that freeValue can release the nested parts as well as the block.
    qz_value_t v;
    v.ptr_sd = sd;
    freeValue(QZ_SD_PTR, v);
    throw;
  }
  return sd;
}

// Reads one value and moves the reader past it. Numbers are copied, strings, binaries and handles
// are left in place and pointed to, and just structured data and arrays are allocated. On an
// exception v holds nothing that needs freeing.
void readOne(Reader& r, uint32_t type, qz_value_t& v, int depth) {
  // Clears all 8 bytes first, so that a failed or valueless read leaves a null pointer for the
  // cleanup code.
  v.val_uint64 = 0;
  if (type >= QZ_DATA_TYPE_COUNT) badUpdate(r.routine, __LINE__);  // no data type
  switch (type) {
    case QZ_INT32:
    case QZ_UINT32:
    case QZ_FLOAT32:
      r.need(4, __LINE__);
      memcpy(&v.val_uint32, r.p, 4);
      r.p += 4;
      break;
    case QZ_INT64:
    case QZ_UINT64:
    case QZ_FLOAT64:
      r.need(8, __LINE__);
      memcpy(&v.val_uint64, r.p, 8);
      r.p += 8;
      break;
    case QZ_CHAR_PTR: {
      char* at = r.p;
      uint32_t n = r.u32();
      if (n == 0) {
        v.ptr_char = at;  // the zero length word reads as ""
        break;
      }
      uint32_t room = (n + 4) & ~3u;
      // Catches lengths near the 32-bit limit: for n = 0xFFFFFFFE, n + 4 wraps to 2 and room
      // becomes 0, which would pass the bounds check below.
      if (room < n) badUpdate(r.routine, __LINE__);
      r.need(room, __LINE__);
      // The text must end exactly at n. An earlier NUL is refused too, so strlen of the result
      // equals the packed length.
      if (r.p[n] != '\0' || memchr(r.p, '\0', n) != nullptr) badUpdate(r.routine, __LINE__);
      v.ptr_char = r.p;
      r.p += room;
      break;
    }
    case QZ_BINARY_PTR: {
      char* at = r.p;
      uint32_t len = r.u32();
      // Computed in 64 bits, so a length near the 32-bit limit cannot wrap to a small room.
      uint64_t room = (uint64_t(len) + 7) & ~uint64_t(3);
      // Back to the length word: room includes it, and the resulting structure begins with it.
      r.p = at;
      r.need(room, __LINE__);
      v.ptr_binary = reinterpret_cast<qz_binary_t*>(at);
      r.p = at + room;
      break;
    }
    case QZ_RSRC_HANDLE_PTR:
      r.need(20, __LINE__);
      v.ptr_rsrc_handle = reinterpret_cast<qz_resource_handle_t*>(r.p);
      r.p += 20;
      break;
    case QZ_SD_PTR:
      v.ptr_sd = readSd(r, depth);
      break;
    default: {
      // A type below the limit that is neither listed above nor an array, such as QZ_UNKNOWN, uses
      // no bytes and leaves v at zero.
      if (!isArray(type)) break;
      uint32_t n = r.u32();
      qz_data_type_t base = baseOf(type);
      // Smallest packed size of one element: 8 for 64-bit numbers, 20 for handles, otherwise 4,
      // since strings, binaries and structured data have at least a length or count word. Ten
      // handles therefore need 200 bytes before the array is allocated.
      uint32_t least = base == QZ_INT64 || base == QZ_UINT64 || base == QZ_FLOAT64 ? 8 : base == QZ_RSRC_HANDLE_PTR ? 20 : 4;
      r.need(uint64_t(n) * least, __LINE__);
      auto* a = static_cast<qz_array_t*>(
          calloc(1, offsetof(qz_array_t, elements) + sizeof(qz_value_t) * (n == 0 ? 1 : n)));
      if (a == nullptr) noMemory("unpackValues", __LINE__);
      a->element_count = 0;
      // Stored before the loop so that the catch block can release the array through v.
      v.ptr_array = a;
      try {
        for (uint32_t i = 0; i < n; ++i) {
          a->element_count = i + 1;
          readOne(r, base, a->elements[i], depth + 1);
        }
      } catch (...) {
        freeValue(type, v);
        throw;
      }
    }
  }
}

// Counterpart of readOne: releases arrays and structured data with whatever is nested in them, and
// leaves pointers into the buffer alone. The pointer is set to null, so a second call on the same
// value does nothing.
void freeValue(uint32_t type, qz_value_t& v) {
  if (type == QZ_SD_PTR) {
    qz_structured_data_t* sd = v.ptr_sd;
    if (sd != nullptr) {
      for (uint32_t i = 0; i < sd->element_count; ++i) freeValue(sd->elements[i].data_type, sd->elements[i].value);
      free(sd);
    }
    v.ptr_sd = nullptr;
  } else if (isArray(type)) {
    qz_array_t* a = v.ptr_array;
    if (a != nullptr) {
      // Of the element types, structured data is the one that owns memory; the others are numbers
      // or point into the buffer.
      if (type == QZ_SD_PTR_ARRAY)
        for (uint32_t i = 0; i < a->element_count; ++i) freeValue(QZ_SD_PTR, a->elements[i]);
      free(a);
    }
    v.ptr_array = nullptr;
  }
}

// --- Writer helpers ---------------------------------------------------------------------

// Appends a record; on an exception the buffer goes back to its start.
struct RecordWriter {
  RMUpdBufInfo* buf;
  // Kept as an offset because realloc may move the buffer while the record grows.
  uint32_t start;
  explicit RecordWriter(RMUpdBufInfo* b, uint32_t fixed) : buf(b), start(0) {
    // The start is read after this call, not before: for a new buffer, or when the header form
    // changes, getSpace itself moves the write offset.
    getSpace(buf, fixed);
    start = buf->update_o;
    // getSpace does not clear what it adds, so the fixed part is zeroed here. The write offset
    // stays at start until the caller calls advance.
    memset(buf->update_p + start, 0, fixed);
  }
  // The result goes stale at the next getSpace, reserve or packRow, so it should not be held
  // across them.
  char* at(uint32_t off) { return buf->update_p + off; }
  char* cur() { return buf->update_p + buf->update_o; }
  // Room for n more bytes, zeroed; the pointer stays valid until the next reserve.
  char* reserve(uint32_t n) {
    getSpace(buf, n);
    memset(cur(), 0, n);
    return cur();
  }
  void advance(uint32_t n) { buf->update_o += n; }
  // Stores the record length in next_o, the first word of the header. A record from offset 16 to
  // 116 gets 100, and the next one begins at 116.
  void finish() {
    uint32_t len = buf->update_o - start;
    memcpy(at(start), &len, 4);
  }
  void rollback() { buf->update_o = start; }
};

// 16 + options, with the header written and the write offset after them.
char* writeHeader(char* p, uint32_t kind, uint32_t id, uint32_t lenSd) {
  // The length goes in as 0, because it is not known until the values are packed; finish fills it
  // in.
  RMUpdHdr h = {0, kind, id, lenSd};
  memcpy(p, &h, sizeof h);
  return p + sizeof h;
}

void markSlot(RMVerData* d, uint32_t slot) {
  kelvo_rmf::RMUpdObjs* f = d->pItsUpdObj;
  // Without a flag array, or with a slot outside it, the call has no effect.
  if (f == nullptr || slot >= d->itsNumCtlObjects) return;
  // The number counts distinct slots: two changes to the same slot raise it once.
  if (f->update_flag[slot] == 0) {
    f->update_flag[slot] = 1;
    f->number++;
  }
}

bool isClassType(uint32_t t) { return t == kelvo_rmf::RMVU_LOCAL_CLASS || t == kelvo_rmf::RMVU_PERSISTENT_CLASS; }

// Names area of a table part (rounded up to 4) for count names; refuses
// what the 16-bit fields cannot hold.
uint32_t namesArea(const char* routine, char const* const* names, uint32_t count) {
  // Summed in 64 bits so the limit check below sees the true total. A null name counts as "", one
  // byte, which matches writeTablePart.
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += strSize(names[i]) + 1;
  n = (n + 3) & ~uint64_t(3);
  // Name offsets are 16 bits wide and count from the start of the table part, so the limit covers
  // the counts and columns as well as the names.
  if (count > 0xFFFF || 8 + 4 * uint64_t(count) + n > 0xFFFF) badUpdate(routine, __LINE__);
  return uint32_t(n);
}

// Writes a table part at p: counts, columns and names.
void writeTablePart(char* p, char const* const* names, const uint32_t* types, uint32_t count, uint32_t rows,
                    uint32_t lenNames) {
  // The values are cut to 16 bits without a check; namesArea and the callers must have refused
  // larger counts beforehand.
  uint16_t hdr[4] = {uint16_t(count), uint16_t(rows), uint16_t(lenNames), 0};
  memcpy(p, hdr, 8);
  // The names follow the column entries. With two columns named "Name" and "Id" the offsets are 8
  // + 4 * 2 = 16 and 16 + 5 = 21.
  uint32_t nameAt = 8 + 4 * count;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t col[2] = {uint16_t(nameAt), uint16_t(types[i])};
    memcpy(p + 8 + 4 * i, col, 4);
    uint32_t len = strSize(names[i]) + 1;
    memcpy(p + nameAt, names[i] != nullptr ? names[i] : "", len);
    nameAt += len;
  }
}

}  // namespace

// --- Growth -----------------------------------------------------------------------------

int getSpace(RMUpdBufInfo* pBuf, uint32_t needed) {
  // Creates the buffer on first use, grows it when needed reaches the space left, and settles the
  // header form. The write offset is not moved past the requested bytes; the caller does that
  // after writing. Pointers into the buffer are invalid after a call that grows it.
  bool fresh = pBuf->update_p == nullptr;
  // A new buffer is measured as if the 16-byte header were already in it, so a first request for
  // 100 bytes gives (116 / 4096 + 1) * 4096 = 4096.
  uint32_t off = fresh ? 16 : pBuf->update_o;
  if (fresh || needed >= pBuf->update_l - pBuf->update_o) {
    // The next page boundary above what is needed: a request that fills
    // the rest exactly still grows the buffer.
    uint64_t want = ((uint64_t(off) + needed) / 4096 + 1) * 4096;
    // The largest multiple of 4096 that update_l can hold.
    if (want > 0xFFFFF000u) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", ENOMEM);
    // The result goes to a local first: if realloc fails, update_p still refers to the old,
    // unchanged block.
    auto* p = static_cast<char*>(realloc(pBuf->update_p, size_t(want)));
    if (p == nullptr) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", errno);
    pBuf->update_p = p;
    pBuf->update_l = uint32_t(want);
    if (fresh) {
      auto* h = reinterpret_cast<RMExtHdr*>(p);
      // Just the header is cleared; the rest of the page has arbitrary content until a writer
      // zeroes its part.
      memset(h, 0, sizeof *h);
      h->content_flags = kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0;
      // A starting value, which the code below replaces when update_v asks for another version.
      h->version = 3;
      pBuf->update_o = 16;
    }
  }
  // The header form follows update_v while the buffer holds no record.
  auto* h = reinterpret_cast<RMExtHdr*>(pBuf->update_p);
  if (pBuf->update_v == 1) {
    // An offset of 16 in the long form means that nothing follows the header, so the form can
    // still change. Once a record is in, its position depends on the header size and the form
    // stays.
    if (h->version > 1 && pBuf->update_o == 16) {
      h->version = 1;
      pBuf->update_o = 8;
    }
  } else if (pBuf->update_v > 1) {
    if (h->version == 1 && pBuf->update_o == 8) {
      // Bytes 8 to 15 lay in the record area of the short form, so they must be cleared when they
      // become header fields.
      h->len_v2 = 0;
      h->pad2 = 0;
      pBuf->update_o = 16;
      h->version = uint8_t(pBuf->update_v);
    } else if (h->version > 1 && pBuf->update_o == 16) {
      h->version = uint8_t(pBuf->update_v);
    }
  }
  // Failures are thrown, so the result is 0 whenever the call returns.
  return 0;
}

// --- Sizes, options and rows ------------------------------------------------------------

uint32_t sizePackedValue(qz_data_type_t type, const qz_value_t* pValue) {
  // Must treat a null pointer exactly as packValue does, or the size and the packed bytes would
  // disagree.
  return sizeScalarOrPtr(type, pValue != nullptr ? *pValue : kZero);
}

uint32_t sizePackedValues(qz_value_t* const* ppValues, const qz_data_type_t* pTypes, uint32_t count) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += sizePackedValue(pTypes[i], ppValues[i]);
  // The limit sits below the 32-bit maximum so that packRow can add its length word without
  // wrapping.
  if (n > 0xFFFF0000u) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", ENOMEM);
  return uint32_t(n);
}

void packValue(char** ppOut, qz_data_type_t type, const qz_value_t* pValue) {
  packOne(*ppOut, type, pValue != nullptr ? *pValue : kZero);
}

void packValues(char** ppOut, qz_value_t* const* ppValues, const qz_data_type_t* pTypes, uint32_t count) {
  // Values are packed back to back without types or count; the reader needs the same types in the
  // same order.
  for (uint32_t i = 0; i < count; ++i) packValue(ppOut, pTypes[i], ppValues[i]);
}

namespace {

// A typed value placed ahead of the caller's options. It refers to the value without owning it, so
// the value must live until packing is done.
struct Extra {
  uint32_t type;
  const qz_value_t* value;
};

// A record with no options still gets a 4-byte count of 0. With a marker and a handle as extras
// and no options the result is 4 + (4 + 4) + (4 + 20) = 36.
uint32_t optionsSize(const qz_structured_data_t* o, const Extra* extra, uint32_t numExtra) {
  uint32_t n = 4;
  for (uint32_t i = 0; i < numExtra; ++i) n += 4 + sizeScalarOrPtr(extra[i].type, *extra[i].value);
  if (o != nullptr)
    for (uint32_t i = 0; i < o->element_count; ++i)
      n += 4 + sizeScalarOrPtr(o->elements[i].data_type, o->elements[i].value);
  return n;
}

void optionsPack(char*& p, const qz_structured_data_t* o, const Extra* extra, uint32_t numExtra) {
  // One count covers extras and options together. The extras go first because unpackCommon looks
  // for the marker in the first element.
  put32(p, numExtra + (o != nullptr ? o->element_count : 0));
  for (uint32_t i = 0; i < numExtra; ++i) {
    put32(p, extra[i].type);
    packOne(p, extra[i].type, *extra[i].value);
  }
  if (o != nullptr)
    for (uint32_t i = 0; i < o->element_count; ++i) {
      put32(p, o->elements[i].data_type);
      packOne(p, o->elements[i].data_type, o->elements[i].value);
    }
}

std::vector<Extra> extrasOf(uint32_t numExtra, va_list ap) {
  std::vector<Extra> e(numExtra);
  for (uint32_t i = 0; i < numExtra; ++i) {
    // The variable arguments come in pairs, a type read as int and then a pointer to a value. Any
    // other argument type or number is undefined behaviour.
    e[i].type = uint32_t(va_arg(ap, int));
    e[i].value = va_arg(ap, const qz_value_t*);
    if (e[i].value == nullptr) e[i].value = &kZero;
  }
  return e;
}

}  // namespace

// numExtra is the number of pairs, not of arguments. packOptions should be given the same pairs in
// the same order.
uint32_t sizeOptions(const qz_structured_data_t* pOptions, uint32_t numExtra, ...) {
  va_list ap;
  va_start(ap, numExtra);
  std::vector<Extra> e = extrasOf(numExtra, ap);
  va_end(ap);
  return optionsSize(pOptions, e.data(), numExtra);
}

void packOptions(char** ppOut, const qz_structured_data_t* pOptions, uint32_t numExtra, ...) {
  va_list ap;
  va_start(ap, numExtra);
  std::vector<Extra> e = extrasOf(numExtra, ap);
  va_end(ap);
  optionsPack(*ppOut, pOptions, e.data(), numExtra);
}

void packRow(RMUpdBufInfo* pBuf, qz_value_t* const* ppValues, const qz_data_type_t* pTypes, uint32_t count) {
  // The length includes its own word. A row of a 32-bit number and "abc" takes 4 + 4 + 8 = 16
  // bytes; with "" in place of "abc" it also takes 16, of which the last 4 stay zero.
  uint32_t len = 4 + sizePackedValues(ppValues, pTypes, count);
  getSpace(pBuf, len);
  // Taken after getSpace, which may have moved the buffer.
  char* p = pBuf->update_p + pBuf->update_o;
  memset(p, 0, len);
  put32(p, len);
  packValues(&p, ppValues, pTypes, count);
  // Advances by the estimate, not by where packing stopped, so that the offset agrees with the
  // length word; readRow skips by that word.
  pBuf->update_o += len;
}

uint32_t sizeAttrs(const rm_attribute_value_t* pAttrs, uint32_t count) {
  uint64_t n = 0;
  // Attributes with data type 0 are left out. The packing loop and the lists of names or ids skip
  // the same ones, which keeps each value matched to its column.
  for (uint32_t i = 0; i < count; ++i)
    if (pAttrs[i].rm_data_type != 0) n += sizeScalarOrPtr(pAttrs[i].rm_data_type, pAttrs[i].rm_value);
  if (n > 0xFFFF0000u) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", ENOMEM);
  return uint32_t(n);
}

static void packAttrValues(char*& p, const rm_attribute_value_t* pAttrs, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (pAttrs[i].rm_data_type != 0) packOne(p, pAttrs[i].rm_data_type, pAttrs[i].rm_value);
}

// A row with a length word and values but no handle; in this form the handle travels in the
// options.
void packResAttrsV1(RMUpdBufInfo* pBuf, const rm_attribute_value_t* pAttrs, uint32_t count) {
  uint32_t len = 4 + sizeAttrs(pAttrs, count);
  getSpace(pBuf, len);
  char* p = pBuf->update_p + pBuf->update_o;
  memset(p, 0, len);
  put32(p, len);
  packAttrValues(p, pAttrs, count);
  pBuf->update_o += len;
}

void packResAttrsV3(RMUpdBufInfo* pBuf, const qz_resource_handle_t* pRH, const rm_attribute_value_t* pAttrs,
                    uint32_t count) {
  // 24 is the length word plus the 20-byte handle. unpackAttrValuesV3 expects the handle at 4 and
  // the values at 24.
  uint32_t len = 24 + sizeAttrs(pAttrs, count);
  getSpace(pBuf, len);
  char* p = pBuf->update_p + pBuf->update_o;
  memset(p, 0, len);
  put32(p, len);
  packHandle(p, pRH);
  packAttrValues(p, pAttrs, count);
  pBuf->update_o += len;
}

// --- Record writers -----------------------------------------------------------------------

void buildRowReqV1(RMVerData* pData, uint32_t kind, uint32_t objectId, char* const* pNames,
                   qz_value_t* const* ppValues, const qz_data_type_t* pTypes, int count,
                   const qz_structured_data_t* pOptions, qz_data_type_t keyType, const qz_value_t* pKey,
                   uint32_t rowIndex) {
  // Writes a row change: header, options, column descriptions and one row. Kind 4 adds a key type
  // and key value, kind 5 adds a row index. Invalid objects and oversized names are refused before
  // the buffer is touched.
  const char* routine = "buildRowReqV1";
  RMVuObjectInt* o = getObjectInfo(pData, objectId);
  if (o == nullptr || (o->type != kelvo_rmf::RMVU_PERSISTENT_TABLE && o->type != kelvo_rmf::RMVU_LOCAL_TABLE) ||
      count < 0 || (kind != 3 && kind != 4 && kind != 5))
    throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
  uint32_t n = uint32_t(count);
  uint32_t lenNames = namesArea(routine, pNames, n);
  uint32_t lenSd = optionsSize(pOptions, nullptr, 0);
  uint32_t fixed = 16 + lenSd + 8 + 4 * n + lenNames;
  // Created outside the try block: if reserving fails, no record has been started and there is
  // nothing to roll back.
  RecordWriter w(&pData->itsUpdBuf, fixed);
  try {
    char* p = writeHeader(w.at(w.start), kind, objectId, lenSd);
    optionsPack(p, pOptions, nullptr, 0);
    std::vector<uint32_t> types(pTypes, pTypes + n);
    writeTablePart(p, pNames, types.data(), n, 1, lenNames);
    // Must come before packRow, which writes at the current offset and would otherwise overwrite
    // the fixed part.
    w.advance(fixed);
    packRow(w.buf, ppValues, pTypes, n);
    if (kind == 4) {
      uint32_t len = 4 + sizePackedValue(keyType, pKey);
      // Requested after the row is complete, because packRow may move the buffer.
      char* k = w.reserve(len);
      put32(k, uint32_t(keyType));
      packValue(&k, keyType, pKey);
      w.advance(len);
    } else if (kind == 5) {
      char* k = w.reserve(4);
      put32(k, rowIndex);
      w.advance(4);
    }
    // Comes last so that the length also covers the key or index.
    w.finish();
  } catch (...) {
    w.rollback();
    throw;
  }
  // Reached on success only, so a slot is not flagged for a record that was rolled back.
  markSlot(pData, o->table.objNdx);
}

void buildResReqV1(RMVerData* pData, uint32_t kind, uint32_t objectId, const qz_resource_handle_t* pRH,
                   const rm_attribute_value_t* pAttrs, uint32_t count, const qz_structured_data_t* pOptions) {
  // Expresses a resource or class change as a row change of the table behind it. Attribute names
  // are taken from the class definition, and two extra option elements, the marker and the target,
  // let unpackCommon recognise the record.
  const char* routine = "buildResReqV1";
  RMVuObjectInt* o = getObjectInfo(pData, objectId);
  if (o == nullptr || !isClassType(o->type) || (kind != 3 && kind != 4 && kind != 5))
    throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
  const RMClassDef* def = o->cls.pDef;
  bool cls = kind == 5;
  const kelvo_rmf::RMPersAttrDefs* defs = cls ? def->pPersClassAttrs : def->pPersResAttrs;
  uint32_t numDefs = cls ? def->persClassAttrCount : def->persResAttrCount;
  if ((cls ? o->cls.pClsTableName : o->cls.pResTableName) == nullptr || defs == nullptr)
    throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
  uint32_t slot = cls ? o->cls.clsObjNdx : o->cls.resObjNdx;

  std::vector<const char*> names;
  std::vector<uint32_t> types;
  for (uint32_t i = 0; i < count; ++i) {
    if (pAttrs[i].rm_data_type == 0) continue;
    // The id is an index into the definitions. The cast turns a negative id into a large number,
    // so this one test refuses both ends.
    if (uint32_t(pAttrs[i].rm_attribute_id) >= numDefs) throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
    names.push_back(defs[pAttrs[i].rm_attribute_id].pName);
    types.push_back(pAttrs[i].rm_data_type);
  }
  uint32_t n = uint32_t(names.size());
  uint32_t lenNames = namesArea(routine, names.data(), n);
  qz_value_t marker, target;
  marker.val_uint64 = 0;
  marker.val_uint32 = kelvo_rmf::RMUPD_V1_MARKER;
  // The entries hold the addresses of marker and target; target is filled just below, before
  // anything is sized or packed.
  Extra extra[2] = {{QZ_UINT32, &marker}, {cls ? uint32_t(QZ_CHAR_PTR) : uint32_t(QZ_RSRC_HANDLE_PTR), &target}};
  if (cls) target.ptr_char = const_cast<char*>(def->pClassName);
  else target.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(pRH);
  uint32_t lenSd = optionsSize(pOptions, extra, 2);
  uint32_t fixed = 16 + lenSd + 8 + 4 * n + lenNames;
  RecordWriter w(&pData->itsUpdBuf, fixed);
  try {
    char* p = writeHeader(w.at(w.start), kind, objectId, lenSd);
    optionsPack(p, pOptions, extra, 2);
    writeTablePart(p, names.data(), types.data(), n, 1, lenNames);
    w.advance(fixed);
    packResAttrsV1(w.buf, pAttrs, count);
    if (kind == 4) {
      // Key type and handle, 4 + 20 bytes. unpackAttrValuesV1 stops after the row and does not
      // read them, since the handle is in the options too.
      char* k = w.reserve(24);
      put32(k, QZ_RSRC_HANDLE_PTR);
      packHandle(k, pRH);
      w.advance(24);
    } else if (kind == 5) {
      char* k = w.reserve(4);
      // The class change addresses row 0.
      put32(k, 0);
      w.advance(4);
    }
    w.finish();
  } catch (...) {
    w.rollback();
    throw;
  }
  markSlot(pData, slot);
}

void buildResReqV3(RMVerData* pData, uint32_t kind, uint32_t objectId, const qz_resource_handle_t* pRH,
                   const rm_attribute_value_t* pAttrs, uint32_t count, const qz_structured_data_t* pOptions) {
  // Writes a resource or class change with attributes given by 16-bit id and type instead of
  // column names. Resource kinds 8 and 10 end in a block with length and handle; class kind 11 has
  // its values directly after the list.
  const char* routine = "buildResReqV3";
  RMVuObjectInt* o = getObjectInfo(pData, objectId);
  if (o == nullptr || !isClassType(o->type) || (kind != 8 && kind != 10 && kind != 11))
    throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
  bool cls = kind == 11;
  if ((cls ? o->cls.pClsTableName : o->cls.pResTableName) == nullptr)
    throw kelvo_rmf::RMInvalidObject(routine, __LINE__, __FILE__);
  uint32_t slot = cls ? o->cls.clsObjNdx : o->cls.resObjNdx;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pAttrs[i].rm_data_type == 0) continue;
    // Id and type are each stored in 16 bits; the cast also refuses negative ids.
    if (uint32_t(pAttrs[i].rm_attribute_id) > 0xFFFF || pAttrs[i].rm_data_type > 0xFFFF)
      badUpdate(routine, __LINE__);
    ++n;
  }
  if (n > 0xFFFF) badUpdate(routine, __LINE__);
  uint32_t lenSd = optionsSize(pOptions, nullptr, 0);
  uint32_t fixed = 16 + lenSd + 4 + 4 * n;
  RecordWriter w(&pData->itsUpdBuf, fixed);
  try {
    char* p = writeHeader(w.at(w.start), kind, objectId, lenSd);
    optionsPack(p, pOptions, nullptr, 0);
    // One resource, then the number of attributes that have a value.
    uint16_t hdr[2] = {1, uint16_t(n)};
    memcpy(p, hdr, 4);
    p += 4;
    for (uint32_t i = 0; i < count; ++i) {
      if (pAttrs[i].rm_data_type == 0) continue;
      uint16_t a[2] = {uint16_t(pAttrs[i].rm_attribute_id), uint16_t(pAttrs[i].rm_data_type)};
      memcpy(p, a, 4);
      p += 4;
    }
    w.advance(fixed);
    if (cls) {
      // No length word here: unpackAttrValuesV3 lets the values of a class run up to the end of
      // the record.
      uint32_t len = sizeAttrs(pAttrs, count);
      char* v = w.reserve(len);
      packAttrValues(v, pAttrs, count);
      w.advance(len);
    } else {
      packResAttrsV3(w.buf, pRH, pAttrs, count);
    }
    w.finish();
  } catch (...) {
    w.rollback();
    throw;
  }
  markSlot(pData, slot);
}

void buildRepFileReq(RMVerData*, RMUpdBufInfo* pBuf, uint32_t objectId, const char* pFileName,
                     const qz_structured_data_t* pOptions) {
  // Puts a whole file into one record: header, options, length word and content. It keeps its own
  // start offset for rollback, and the descriptor is closed on success and on failure.
  const char* routine = "buildRepFileReq";
  int fd;
  do fd = open(pFileName, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "open", errno);
  uint32_t start = 0;
  // Tells the catch block whether start is valid. Before getSpace has returned it is still 0, and
  // resetting the offset to it would lose the records already in the buffer.
  bool reserved = false;
  try {
    struct stat st;
    if (fstat(fd, &st) != 0) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "stat", errno);
    uint32_t lenSd = optionsSize(pOptions, nullptr, 0);
    // Content is padded to a multiple of 8, so a 13-byte file takes 16.
    uint64_t room = (uint64_t(st.st_size) + 7) & ~uint64_t(7);
    // The file size is tested first, and the sum is made in 64 bits, so the cast to 32 bits below
    // loses nothing.
    if (uint64_t(st.st_size) > 0x7FFFFFFF || 20 + lenSd + room > 0x7FFFFFFF)
      throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "stat", EFBIG);
    uint32_t len = uint32_t(20 + lenSd + room);
    getSpace(pBuf, len);
    start = pBuf->update_o;
    reserved = true;
    char* rec = pBuf->update_p + start;
    // Zeroes the padding as well, and the tail that stays unused if the file turns out shorter.
    memset(rec, 0, len);
    char* p = writeHeader(rec, kelvo_rmf::RMUPD_REP_FILE, objectId, lenSd);
    optionsPack(p, pOptions, nullptr, 0);
    // Remembered and filled after reading, since the number of bytes really read may differ from
    // what fstat reported.
    char* lenAt = p;
    p += 4;
    uint32_t size = uint32_t(st.st_size), done = 0;
    // read may return less than asked for, hence the loop. Bytes added to the file after fstat are
    // not read.
    while (done < size) {
      ssize_t r = read(fd, p + done, size - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "read", errno);
      }
      if (r == 0) break;  // the file shrank: what was read is the content
      done += uint32_t(r);
    }
    memcpy(lenAt, &done, 4);
    // The record keeps its reserved size even if the file shrank: 13 bytes expected and 10 read
    // gives a content length of 10 in a 16-byte area.
    memcpy(rec, &len, 4);
    pBuf->update_o = start + len;
  } catch (...) {
    if (reserved) pBuf->update_o = start;
    close(fd);
    throw;
  }
  close(fd);
}

namespace {

// Opens the object's table read-only (mode 6) and releases it at the end.
struct OpenTable {
  kelvo_rmf::RMTree* tree;
  kelvo_rmf::RMBaseTable* table = nullptr;
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  OpenTable(kelvo_rmf::RMTree* t, const char* name, bool persistent) : tree(t) {
    table = persistent ? tree->openPersistentTable(name, 6) : tree->openLocalTable(name, 6);
    try {
      meta = table->getMetadata(1);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the table has to be closed here.
      tree->closeTable(table);
      throw;
    }
  }
  ~OpenTable() {
    // An exception leaving a destructor would end the program, so errors while releasing are
    // dropped.
    try {
      if (meta != nullptr) table->freeMetadata(meta);
      tree->closeTable(table);
    } catch (...) {
    }
  }
};

// Appends one row per table row of the listed columns.
void packTableRows(RMUpdBufInfo* pBuf, kelvo_rmf::RMBaseTable* t, int32_t rows, const std::vector<const char*>& names,
                   const std::vector<qz_data_type_t>& types) {
  uint32_t n = uint32_t(names.size());
  std::vector<qz_value_t> values(n);
  std::vector<qz_value_t*> ptrs(n);
  for (uint32_t i = 0; i < n; ++i) ptrs[i] = &values[i];
  for (int32_t r = 0; r < rows; ++r) {
    // Cleared for each row so that pointers freed after the previous one are not seen again.
    for (auto& v : values) v.val_uint64 = 0;
    t->getFieldsByIndex(r, const_cast<const char**>(names.data()), ptrs.data(), n);
    try {
      packRow(pBuf, ptrs.data(), types.data(), n);
    } catch (...) {
      // Values of indirect types are freed by this function after each row, also when packing
      // fails. A type outside the table uses entry 0 instead of reading past it.
      for (uint32_t i = 0; i < n; ++i)
        if (cu_dtc_table_1[types[i] < QZ_DATA_TYPE_COUNT ? types[i] : 0] & CU_DTC_INDIRECT) free(values[i].ptr_char);
      throw;
    }
    for (uint32_t i = 0; i < n; ++i)
      if (cu_dtc_table_1[types[i] < QZ_DATA_TYPE_COUNT ? types[i] : 0] & CU_DTC_INDIRECT) free(values[i].ptr_char);
  }
}

}  // namespace

void buildRepTableReq(RMVerData* pData, RMUpdBufInfo* pBuf, uint32_t objectId, const char* pTableName,
                      kelvo_rmf::RMTree* pTree, const qz_structured_data_t* pOptions) {
  const char* routine = "buildRepTableRep";
  RMVuObjectInt* o = getObjectInfo(pData, objectId);
  // An unknown object is passed over without a record or an error, unlike in the row and resource
  // writers above.
  if (o == nullptr) return;
  bool pers = o->type == kelvo_rmf::RMVU_PERSISTENT_TABLE || o->type == kelvo_rmf::RMVU_PERSISTENT_CLASS;
  // Must live until the record is finished, because the collected column names point into its
  // metadata.
  OpenTable t(pTree, pTableName, pers);
  std::vector<const char*> names;
  std::vector<qz_data_type_t> types;
  std::vector<uint32_t> types32;
  for (int32_t i = 0; i < t.meta->number_columns; ++i) {
    const kelvo_rmf::RMColumn_t& c = t.meta->column_definitions[i];
    // System columns are not sent, so the column count in the record can be lower than that of the
    // table.
    if (c.qualifier == SR_SYSTEM) continue;
    names.push_back(c.name);
    types.push_back(c.type);
    types32.push_back(c.type);
  }
  int32_t rows = t.meta->number_of_rows;
  // The row count has a 16-bit field; a larger table is refused instead of being cut short.
  if (rows < 0 || rows > 0xFFFF) badUpdate(routine, __LINE__);
  uint32_t n = uint32_t(names.size());
  uint32_t lenNames = namesArea(routine, names.data(), n);
  uint32_t lenSd = optionsSize(pOptions, nullptr, 0);
  uint32_t fixed = 16 + lenSd + 8 + 4 * n + lenNames;
  RecordWriter w(pBuf, fixed);
  try {
    char* p = writeHeader(w.at(w.start), kelvo_rmf::RMUPD_REP_TABLE, objectId, lenSd);
    optionsPack(p, pOptions, nullptr, 0);
    writeTablePart(p, names.data(), types32.data(), n, uint32_t(rows), lenNames);
    w.advance(fixed);
    packTableRows(pBuf, t.table, rows, names, types);
    w.finish();
  } catch (...) {
    w.rollback();
    throw;
  }
}

void buildRepClassReq(RMVerData* pData, RMUpdBufInfo* pBuf, uint32_t slotId, kelvo_rmf::RMTree* pTree,
                      const qz_structured_data_t* pOptions) {
  // Writes the full content of a class's resource or class table, with columns given by attribute
  // id. An object that is no class, or a class without the table or its definitions, produces no
  // record and no error.
  const char* routine = "buildRepTableRep";
  RMVuObjectInt* o = getObjectInfo(pData, slotId);
  if (o == nullptr || !isClassType(o->type)) return;
  // One object has two tables, and this bit of the slot id chooses between them.
  bool cls = (slotId & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0;
  const RMClassDef* def = o->cls.pDef;
  const char* name = cls ? o->cls.pClsTableName : o->cls.pResTableName;
  const kelvo_rmf::RMPersAttrDefs* defs = cls ? def->pPersClassAttrs : def->pPersResAttrs;
  uint32_t numDefs = cls ? def->persClassAttrCount : def->persResAttrCount;
  if (name == nullptr || defs == nullptr) return;
  OpenTable t(pTree, name, o->type == kelvo_rmf::RMVU_PERSISTENT_CLASS);
  std::vector<const char*> names;
  std::vector<qz_data_type_t> types;
  std::vector<uint16_t> ids;
  for (int32_t i = 0; i < t.meta->number_columns; ++i) {
    const kelvo_rmf::RMColumn_t& c = t.meta->column_definitions[i];
    if (c.qualifier == SR_SYSTEM) continue;
    uint16_t id = kelvo_rmf::RMlookupPersAttrId(defs, numDefs, c.name);
    // A column with no matching attribute is left out of the id list and of the rows.
    if (id == 0xFFFF) continue;
    names.push_back(c.name);
    // The type sent is that of the attribute definition, not of the table column.
    types.push_back(defs[id].dataType);
    ids.push_back(id);
  }
  int32_t rows = t.meta->number_of_rows;
  if (rows < 0 || rows > 0xFFFF || names.size() > 0xFFFF) badUpdate(routine, __LINE__);
  uint32_t n = uint32_t(names.size());
  uint32_t lenSd = optionsSize(pOptions, nullptr, 0);
  uint32_t fixed = 16 + lenSd + 4 + 4 * n;
  RecordWriter w(pBuf, fixed);
  try {
    char* p = writeHeader(w.at(w.start), kelvo_rmf::RMUPD_REP_CLASS, slotId, lenSd);
    optionsPack(p, pOptions, nullptr, 0);
    uint16_t hdr[2] = {uint16_t(rows), uint16_t(n)};
    memcpy(p, hdr, 4);
    p += 4;
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t a[2] = {ids[i], uint16_t(types[i])};
      memcpy(p, a, 4);
      p += 4;
    }
    w.advance(fixed);
    packTableRows(pBuf, t.table, rows, names, types);
    w.finish();
  } catch (...) {
    w.rollback();
    throw;
  }
}

// --- Reader -------------------------------------------------------------------------------

namespace {

char* recEnd(RMUpdHdr* r) { return reinterpret_cast<char*>(r) + r->next_o; }

// The payload after the options, bounded by the record.
Reader payloadOf(const char* routine, RMUpdHdr* rec) {
  // The order matters: with next_o below 16 the subtraction in the second test would wrap. For
  // next_o = 100 and len_sd = 36 the payload is the 48 bytes from 52 to 100.
  if (rec->next_o < 16 || rec->len_sd > rec->next_o - 16) badUpdate(routine, __LINE__);
  return Reader{routine, reinterpret_cast<char*>(rec) + 16 + rec->len_sd, recEnd(rec)};
}

// A table part: its columns and names checked, the reader at its first row.
struct TablePart {
  // Name offsets in the column entries count from here.
  char* base;
  uint32_t numColumns;
  uint32_t numRows;
  char* names;  // start of the names area
};

TablePart readTablePart(Reader& r) {
  r.need(8, __LINE__);
  TablePart t;
  t.base = r.p;
  t.numColumns = get16(r.p);
  t.numRows = get16(r.p + 2);
  uint32_t lenNames = get16(r.p + 4);
  // Smallest valid name offset, as the names start right after the column entries.
  uint64_t namesAt = 8 + 4 * uint64_t(t.numColumns);
  r.need(namesAt + lenNames, __LINE__);
  t.names = r.p + namesAt;
  for (uint32_t i = 0; i < t.numColumns; ++i) {
    uint32_t ofs = get16(r.p + 8 + 4 * i);
    if (get16(r.p + 8 + 4 * i + 2) >= QZ_DATA_TYPE_COUNT) badUpdate(r.routine, __LINE__);
    if (ofs < namesAt || ofs >= namesAt + lenNames) badUpdate(r.routine, __LINE__);
    // The NUL must lie inside the names area, so that a column name can be used as a C string
    // without running into the row.
    if (memchr(r.p + ofs, '\0', namesAt + lenNames - ofs) == nullptr) badUpdate(r.routine, __LINE__);
  }
  // With two columns and 8 bytes of names, the first row begins 16 + 8 = 24 bytes into the table
  // part.
  r.p += namesAt + lenNames;
  return t;
}

// Points into the buffer. The index must be below numColumns; it is not checked here.
char* columnName(const TablePart& t, uint32_t i) { return t.base + get16(t.base + 8 + 4 * i); }
uint32_t columnType(const TablePart& t, uint32_t i) { return get16(t.base + 8 + 4 * i + 2); }

// A row: its length word bounded; the values reader covers the row only;
// r moves to the row's end.
Reader readRow(Reader& r) {
  char* start = r.p;
  uint32_t len = r.u32();
  // The length counts its own word, so less than 4 is malformed.
  if (len < 4 || len > uint64_t(r.end - start)) badUpdate(r.routine, __LINE__);
  Reader v{r.routine, start + 4, start + len};
  // Moves by the stated length, whatever the values use, which skips the zero bytes left by
  // generous estimates.
  r.p = start + len;
  return v;
}

}  // namespace

void unpackValues(char** ppIn, const char* pEnd, qz_value_t* pValues, const qz_data_type_t* pTypes, uint32_t count) {
  Reader r{"unpackValues", *ppIn, pEnd};
  uint32_t i = 0;
  try {
    for (; i < count; ++i) readOne(r, pTypes[i], pValues[i], 0);
  } catch (...) {
    // Frees the values already read; the one that failed has cleaned up after itself. The caller's
    // input pointer is unchanged in this case.
    for (uint32_t k = 0; k < i; ++k) freeValue(pTypes[k], pValues[k]);
    throw;
  }
  *ppIn = r.p;
}

void unpackCommon(RMVerData* pData, RMUpdHdr* pRecord, UnpackedUpdate** ppOut) {
  // Reads what the record kinds have in common, header and options, and appends the result to the
  // list of pData. With a null pData nothing is listed and the caller owns the result.
  const char* routine = "unpackCommon";
  *ppOut = nullptr;
  uint32_t kind = pRecord->type;
  // These kinds are skipped, not refused; the null result tells the caller to go on to the next
  // record.
  if (kind == 0 || kind == 12 || kind > 13) return;
  if (pRecord->next_o < 16 || pRecord->len_sd > pRecord->next_o - 16) badUpdate(routine, __LINE__);
  auto* u = static_cast<UnpackedUpdate*>(calloc(1, sizeof(UnpackedUpdate)));
  if (u == nullptr) noMemory(routine, __LINE__);
  u->type = uint16_t(kind);
  u->pUpdHdr = pRecord;
  try {
    // A versions record has its own fields where others have options, so neither the id nor the
    // options are interpreted.
    if (kind != kelvo_rmf::RMUPD_VERSIONS) {
      u->pObjInfo = getObjectInfo(pData, pRecord->id);
      if (pRecord->len_sd != 0) {
        // Bounded by the options area, not by the record, so options cannot run into the payload.
        Reader r{routine, reinterpret_cast<char*>(pRecord) + 16, reinterpret_cast<char*>(pRecord) + 16 + pRecord->len_sd};
        uint32_t count = r.u32();
        r.need(uint64_t(count) * 4, __LINE__);
        // A version-1 resource record has at least two elements, the marker and the target, and
        // one of the older kinds.
        if (kind <= 6 && count > 1) {
          r.need(8, __LINE__);
          if (get32(r.p) == QZ_UINT32 && get32(r.p + 4) == kelvo_rmf::RMUPD_V1_MARKER) {
            r.p += 8;
            // Marker and target are taken off, so pOptions later holds just the options the sender
            // was given.
            count -= 2;
            bool cls = (pRecord->id & kelvo_rmf::RMVU_CLASS_TABLE_ID) != 0;
            uint32_t t = r.u32();
            if (t != (cls ? uint32_t(QZ_CHAR_PTR) : uint32_t(QZ_RSRC_HANDLE_PTR))) badUpdate(routine, __LINE__);
            qz_value_t target;
            // The target is a string or a handle inside the buffer, so it needs no freeing.
            readOne(r, t, target, 0);
            switch (kind) {
              case 3: u->type = kelvo_rmf::RMUPD_V1_NEW_RESOURCE; break;
              case 6: u->type = kelvo_rmf::RMUPD_V1_DEL_RESOURCE; break;
              case 4: u->type = kelvo_rmf::RMUPD_V1_CHG_RESOURCE; break;
              case 5: u->type = kelvo_rmf::RMUPD_V1_CHG_CLASS; break;
              default: badUpdate(routine, __LINE__);
            }
            // A class change names its class, the others their handle;
            // pRH and pClsName share their place.
            if (cls) u->chgClass.pClsName = target.ptr_char;
            else u->chgResource.pRH = target.ptr_rsrc_handle;
          }
        }
        if (count > 0) {
          // The remaining elements as one structured data value.
          auto* sd = static_cast<qz_structured_data_t*>(
              calloc(1, offsetof(qz_structured_data_t, elements) + sizeof(qz_sd_element_t) * count));
          if (sd == nullptr) noMemory(routine, __LINE__);
          sd->element_count = 0;
          // Attached before its elements are read, so the catch block can release a partly filled
          // structure.
          u->pOptions = sd;
          for (uint32_t i = 0; i < count; ++i) {
            uint32_t t = r.u32();
            sd->elements[i].data_type = t;
            sd->element_count = i + 1;
            // Depth 1, because these elements already sit inside one structured data value.
            readOne(r, t, sd->elements[i].value, 1);
          }
        }
      }
      if (kind == kelvo_rmf::RMUPD_REP_TABLE && u->pObjInfo != nullptr && isClassType(u->pObjInfo->type))
        u->type = kelvo_rmf::RMUPD_REP_CLASS_TABLE;
    }
  } catch (...) {
    if (u->pOptions != nullptr) {
      qz_value_t v;
      v.ptr_sd = u->pOptions;
      freeValue(QZ_SD_PTR, v);
    }
    free(u);
    throw;
  }
  // Listed only once complete, so a record that failed above is freed there and never appears in
  // the list.
  if (pData != nullptr) {
    if (pData->pItsUnpkdUpdTail != nullptr) pData->pItsUnpkdUpdTail->pNext = u;
    else pData->pItsUnpkdUpdHead = u;
    pData->pItsUnpkdUpdTail = u;
  }
  *ppOut = u;
}

void unpackFields(RMVerData*, UnpackedUpdate* pUpd) {
  const char* routine = "unpackFields";
  RMUpdHdr* rec = pUpd->pUpdHdr;
  Reader r = payloadOf(routine, rec);
  TablePart t = readTablePart(r);
  uint32_t n = t.numColumns;
  // One entry more than there are columns: the last holds the key or the row index.
  size_t entries = size_t(n) + 1;
  size_t bytes = entries * (sizeof(char*) + sizeof(qz_value_t) + sizeof(qz_value_t*) + sizeof(qz_data_type_t));
  char* block = static_cast<char*>(calloc(1, bytes));
  if (block == nullptr) noMemory(routine, __LINE__);
  // The values come first, so pValues is also the address of the whole block and freeing it frees
  // all four arrays. The narrower types come last, which keeps the 8-byte values and pointers
  // aligned.
  auto* values = reinterpret_cast<qz_value_t*>(block);
  auto* names = reinterpret_cast<char**>(block + entries * sizeof(qz_value_t));
  auto* ptrs = reinterpret_cast<qz_value_t**>(block + entries * (sizeof(qz_value_t) + sizeof(char*)));
  auto* types = reinterpret_cast<qz_data_type_t*>(block + entries * (sizeof(qz_value_t) + sizeof(char*) + sizeof(qz_value_t*)));
  for (uint32_t i = 0; i < n; ++i) {
    names[i] = columnName(t, i);
    types[i] = qz_data_type_t(columnType(t, i));
    ptrs[i] = &values[i];
  }
  ptrs[n] = &values[n];
  // For an added row the last entry stays unused, and this type makes freeing it do nothing.
  types[n] = QZ_UNKNOWN;
  bool read = false;
  try {
    Reader row = readRow(r);
    unpackValues(&row.p, row.end, values, types, n);
    // From here on the column values belong to this function; before that, unpackValues has
    // released them itself.
    read = true;
    if (pUpd->type == kelvo_rmf::RMUPD_CHG_ROW_BY_KEY) {
      uint32_t kt = r.u32();
      if (kt >= QZ_DATA_TYPE_COUNT) badUpdate(routine, __LINE__);
      types[n] = qz_data_type_t(kt);
      readOne(r, kt, values[n], 0);
    } else if (pUpd->type == kelvo_rmf::RMUPD_SET_ROW_BY_INDEX) {
      types[n] = QZ_UINT32;
      values[n].val_uint32 = r.u32();
    }
  } catch (...) {
    if (read) freeUnpackedValues(values, types, n);
    free(block);
    throw;
  }
  // Set only after everything was read. After a failure pValues is still null, so
  // freeUnpackedUpdates does not touch the block freed above.
  pUpd->chgRow.pColumnNames = names;
  pUpd->chgRow.pValues = values;
  pUpd->chgRow.ppValues = ptrs;
  pUpd->chgRow.pTypes = types;
  // Counts the columns without the extra entry, so code that frees must add 1.
  pUpd->chgRow.numValues = n;
}

static rm_attribute_value_t* newAttrs(const char* routine, uint32_t n) {
  // Asks for at least one entry, because calloc for 0 may return null, which would look like a
  // lack of memory.
  auto* a = static_cast<rm_attribute_value_t*>(calloc(n == 0 ? 1 : n, sizeof(rm_attribute_value_t)));
  if (a == nullptr) noMemory(routine, __LINE__);
  return a;
}

static void setAttrs(UnpackedUpdate* u, rm_attribute_value_t* a, uint32_t n) {
  if (u->type == kelvo_rmf::RMUPD_CHG_CLASS || u->type == kelvo_rmf::RMUPD_V1_CHG_CLASS) {
    u->chgClass.pAttrs = a;
    u->chgClass.numAttrs = n;
  } else {
    u->chgResource.pAttrs = a;
    u->chgResource.numAttrs = n;
  }
}

void unpackAttrValuesV1(UnpackedUpdate* pUpd, RMUpdHdr* pRecord, int classFlag) {
  // Reads attributes that were sent as named columns and maps the names to ids through the class
  // definition. The values come from the single row after the table part.
  const char* routine = "unpackAttrValuesV1";
  Reader r = payloadOf(routine, pRecord);
  TablePart t = readTablePart(r);
  uint32_t n = t.numColumns;
  const kelvo_rmf::RMPersAttrDefs* defs = nullptr;
  uint32_t numDefs = 0;
  if (pUpd->pObjInfo != nullptr && isClassType(pUpd->pObjInfo->type)) {
    const RMClassDef* def = pUpd->pObjInfo->cls.pDef;
    defs = classFlag ? def->pPersClassAttrs : def->pPersResAttrs;
    numDefs = classFlag ? def->persClassAttrCount : def->persResAttrCount;
  }
  rm_attribute_value_t* a = newAttrs(routine, n + 1);
  uint32_t i = 0;
  try {
    Reader row = readRow(r);
    for (; i < n; ++i) {
      uint16_t id = defs != nullptr ? kelvo_rmf::RMlookupPersAttrId(defs, numDefs, columnName(t, i)) : 0xFFFF;
      // An unknown name gets id -1, but its value is still read, since the following values could
      // not be located otherwise.
      a[i].rm_attribute_id = id == 0xFFFF ? -1 : int32_t(id);
      a[i].rm_data_type = columnType(t, i);
      readOne(row, a[i].rm_data_type, a[i].rm_value, 0);
    }
  } catch (...) {
    // The i complete entries and the array are released; entry i was left empty by readOne.
    freeUnpackedAttrValues(a, i);
    throw;
  }
  setAttrs(pUpd, a, n);
}

void unpackAttrValuesV3(UnpackedUpdate* pUpd, RMUpdHdr* pRecord, int classFlag) {
  // Reads attributes sent as a list of ids and types. The list is bounded before it is used, and
  // the resource count in front of it is not looked at.
  const char* routine = "unpackAttrValuesV2";
  Reader r = payloadOf(routine, pRecord);
  r.need(4, __LINE__);
  uint32_t n = get16(r.p + 2);
  char* list = r.p + 4;
  r.need(4 + 4 * uint64_t(n), __LINE__);
  r.p += 4 + 4 * n;
  // For a class change the values run from here to the end of the record.
  Reader vals = r;
  if (!classFlag) {
    char* start = r.p;
    uint32_t len = r.u32();
    // At least the length word and the 20-byte handle.
    if (len < 24 || len > uint64_t(r.end - start)) badUpdate(routine, __LINE__);
    pUpd->chgResource.pRH = reinterpret_cast<qz_resource_handle_t*>(start + 4);
    vals = Reader{routine, start + 24, start + len};
  }
  rm_attribute_value_t* a = newAttrs(routine, n);
  uint32_t i = 0;
  try {
    for (; i < n; ++i) {
      a[i].rm_attribute_id = get16(list + 4 * i);
      a[i].rm_data_type = get16(list + 4 * i + 2);
      readOne(vals, a[i].rm_data_type, a[i].rm_value, 0);
    }
  } catch (...) {
    freeUnpackedAttrValues(a, i);
    throw;
  }
  setAttrs(pUpd, a, n);
}

// Completes an unpacked update by its kind; checks what the handlers read.
// v1Header: the buffer has the 8-byte header, whose versions record keeps
// its count at another offset.
static void completeUpdate(RMVerData* d, UnpackedUpdate* u, bool v1Header) {
  const char* routine = "unpackCommon";
  RMUpdHdr* rec = u->pUpdHdr;
  switch (u->type) {
    case kelvo_rmf::RMUPD_REP_FILE: {
      Reader r = payloadOf(routine, rec);
      // The content stays in the buffer and the update points to it; its length must fit in the
      // record.
      uint32_t len = r.u32();
      r.need(len, __LINE__);
      u->repFile.pData = r.p;
      u->repFile.length = len;
      break;
    }
    case kelvo_rmf::RMUPD_ADD_ROW:
    case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
    case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
      unpackFields(d, u);
      break;
    case kelvo_rmf::RMUPD_DEL_ROWS:
    case kelvo_rmf::RMUPD_V1_DEL_RESOURCE: {
      Reader r = payloadOf(routine, rec);
      // The select string must end inside the record before it is handed on as a C string. For the
      // version-1 resource deletion it is checked but not stored, as the target is already known
      // from the options.
      if (r.p == r.end || memchr(r.p, '\0', size_t(r.end - r.p)) == nullptr) badUpdate(routine, __LINE__);
      if (u->type == kelvo_rmf::RMUPD_DEL_ROWS) u->delRows.pSelectString = r.p;
      break;
    }
    case kelvo_rmf::RMUPD_VERSIONS: {
      // Offsets in a versions record count from its header, so the reader starts there and not at
      // the payload.
      Reader r{routine, reinterpret_cast<char*>(rec), recEnd(rec)};
      r.need(32, __LINE__);
      uint32_t number =
          get32(r.p + (v1Header ? kelvo_rmf::RMUPD_VERS_NUMBER_V1_O : kelvo_rmf::RMUPD_VERS_NUMBER_O));
      // 32 bytes, then 16 for each entry: three entries need 80.
      r.need(32 + 16 * uint64_t(number), __LINE__);
      break;
    }
    case kelvo_rmf::RMUPD_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_CHG_RESOURCE:
      unpackAttrValuesV3(u, rec, 0);
      break;
    case kelvo_rmf::RMUPD_CHG_CLASS:
      unpackAttrValuesV3(u, rec, 1);
      break;
    case kelvo_rmf::RMUPD_DEL_RESOURCE: {
      Reader r = payloadOf(routine, rec);
      r.need(20, __LINE__);
      u->delResource.pRH = reinterpret_cast<qz_resource_handle_t*>(r.p);
      break;
    }
    case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
    case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
      unpackAttrValuesV1(u, rec, 0);
      break;
    case kelvo_rmf::RMUPD_V1_CHG_CLASS:
      unpackAttrValuesV1(u, rec, 1);
      break;
    default:  // 2, 0x84 and 13 are read by their handlers from the record
      break;
  }
}

void unpackBuffer(RMVerData* pData, void* pBuffer, uint32_t bufLen) {
  // Must come first: the header and the record lengths are used below to step through the buffer.
  // The buffer has to be in local byte order by now.
  checkUpdBuffer(pBuffer, bufLen);
  auto* buf = static_cast<char*>(pBuffer);
  const auto* h = static_cast<const RMExtHdr*>(pBuffer);
  uint32_t off = h->version <= 1 ? 8 : 16;
  try {
    while (off < h->length) {
      auto* rec = reinterpret_cast<RMUpdHdr*>(buf + off);
      UnpackedUpdate* u = nullptr;
      unpackCommon(pData, rec, &u);
      if (u != nullptr) {
        // Without pData the buffer is only tested: each update is completed and freed again, and
        // an error shows as an exception.
        if (pData == nullptr) {
          // Not listed: complete and free at once.
          try {
            completeUpdate(pData, u, h->version <= 1);
          } catch (...) {
            u->pNext = nullptr;
            freeUnpackedUpdates(u);
            throw;
          }
          u->pNext = nullptr;
          freeUnpackedUpdates(u);
        } else {
          // The update is on the list by now, so if this throws, the outer catch block frees it
          // with the others.
          completeUpdate(pData, u, h->version <= 1);
        }
      }
      // Uses the length from the record, so kinds that unpackCommon left out are stepped over as
      // well.
      off += rec->next_o;
    }
  } catch (...) {
    if (pData != nullptr) {
      // The whole list goes, including updates that were on it before this call. Head and tail are
      // cleared together, as unpackCommon appends through the tail.
      freeUnpackedUpdates(pData->pItsUnpkdUpdHead);
      pData->pItsUnpkdUpdHead = pData->pItsUnpkdUpdTail = nullptr;
    }
    throw;
  }
}

// --- Freeing ------------------------------------------------------------------------------

void freeUnpackedValues(qz_value_t* pValues, const qz_data_type_t* pTypes, uint32_t count) {
  // Releases what the values own; the array of values remains with the caller.
  for (uint32_t i = 0; i < count; ++i) freeValue(pTypes[i], pValues[i]);
}

// Unlike freeUnpackedValues, this also frees the array itself.
void freeUnpackedAttrValues(rm_attribute_value_t* pAttrs, uint32_t count) {
  if (pAttrs == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) freeValue(pAttrs[i].rm_data_type, pAttrs[i].rm_value);
  free(pAttrs);
}

void freeUnpackedUpdates(UnpackedUpdate* pList) {
  while (pList != nullptr) {
    // Read before the entry is freed below.
    UnpackedUpdate* next = pList->pNext;
    if (pList->pOptions != nullptr) {
      qz_value_t v;
      v.ptr_sd = pList->pOptions;
      freeValue(QZ_SD_PTR, v);
    }
    // Uses the type as unpackCommon settled it, not the record's kind, since it decides which
    // member holds the attributes or the row.
    switch (pList->type) {
      case kelvo_rmf::RMUPD_NEW_RESOURCE:
      case kelvo_rmf::RMUPD_CHG_RESOURCE:
      case kelvo_rmf::RMUPD_V1_NEW_RESOURCE:
      case kelvo_rmf::RMUPD_V1_CHG_RESOURCE:
        freeUnpackedAttrValues(pList->chgResource.pAttrs, pList->chgResource.numAttrs);
        break;
      case kelvo_rmf::RMUPD_CHG_CLASS:
      case kelvo_rmf::RMUPD_V1_CHG_CLASS:
        freeUnpackedAttrValues(pList->chgClass.pAttrs, pList->chgClass.numAttrs);
        break;
      case kelvo_rmf::RMUPD_ADD_ROW:
      case kelvo_rmf::RMUPD_CHG_ROW_BY_KEY:
      case kelvo_rmf::RMUPD_SET_ROW_BY_INDEX:
        if (pList->chgRow.pValues != nullptr) {
          // The extra entry is included because a key may be an array or structured data with
          // memory of its own.
          freeUnpackedValues(pList->chgRow.pValues, pList->chgRow.pTypes, pList->chgRow.numValues + 1);
          free(pList->chgRow.pValues);  // the one block of unpackFields
        }
        break;
      // The remaining kinds hold just pointers into the buffer.
      default:
        break;
    }
    free(pList);
    pList = next;
  }
}

}  // namespace RMF_NS
