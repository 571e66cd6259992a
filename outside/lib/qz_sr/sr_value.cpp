// Stored forms of typed values.
#include "sr_value.h"

#include <cstdlib>
#include <cstring>

namespace qz_sr {

namespace {

// Shared by write and read, so nesting that can be stored can also be read back. Depth counts from
// 0, and the limit also bounds the recursion on stored bytes.
constexpr int kMaxDepth = 32;

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8 and 9 becomes 16.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Appends one value in the form read parses. Scalars take 8 bytes; pointer types take a presence
// byte and, if present, their content, so the string "ab" takes 1 + 4 + 2 = 7 bytes. Integers are
// in the machine's byte order. On false, out may hold part of the value.
bool write(qz_data_type_t t, const qz_value_t& v, std::string& out, int depth) {
  if (depth > kMaxDepth || int(t) < 0 || int(t) >= QZ_DATA_TYPE_COUNT) return false;
  switch (t) {
    case QZ_INT32: case QZ_UINT32: case QZ_FLOAT32: {
      // Widening just the 32 bits makes the other half zero instead of whatever the value holds
      // there, so equal values give equal bytes.
      uint64_t w = v.val_uint32;
      out.append(reinterpret_cast<const char*>(&w), 8);
      return true;
    }
    case QZ_INT64: case QZ_UINT64: case QZ_FLOAT64:
      out.append(reinterpret_cast<const char*>(&v.val_uint64), 8);
      return true;
    case QZ_UNKNOWN: case QZ_NONE:
      out.append(8, '\0');
      return true;
    default: break;
  }
  // The pointer members are taken to share their storage, so reading one of them tests for null
  // whatever the type.
  const void* p = v.ptr_char;
  out.push_back(p != nullptr ? 1 : 0);
  if (p == nullptr) return true;
  switch (t) {
    case QZ_CHAR_PTR: {
      size_t n = strlen(v.ptr_char);
      putU32(out, uint32_t(n));
      out.append(v.ptr_char, n);
      return true;
    }
    case QZ_BINARY_PTR: case QZ_SBS_PTR:
      putU32(out, v.ptr_binary->length);
      out.append(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
      return true;
    case QZ_RSRC_HANDLE_PTR:
      // The size is fixed, so no length is stored.
      out.append(reinterpret_cast<const char*>(v.ptr_rsrc_handle), 20);
      return true;
    case QZ_SD_PTR: {
      const qz_structured_data_t* sd = v.ptr_sd;
      putU32(out, sd->element_count);
      for (uint32_t k = 0; k < sd->element_count; ++k) {
        // Elements may differ in type, so each one carries its own. Array elements below do not,
        // as their type follows from the array's.
        putU32(out, sd->elements[k].data_type);
        if (!write(qz_data_type_t(sd->elements[k].data_type), sd->elements[k].value, out, depth + 1)) return false;
      }
      return true;
    }
    default: {  // arrays
      const qz_array_t* a = v.ptr_array;
      putU32(out, a->element_count);
      for (uint32_t k = 0; k < a->element_count; ++k)
        if (!write(cu_dtc_base_types_1[t], a->elements[k], out, depth + 1)) return false;
      return true;
    }
  }
}

// Cursor over stored bytes. pos does not pass n, so n - pos cannot wrap, and comparing it with the
// wanted length avoids an overflowing sum.
struct Reader {
  const unsigned char* p;
  size_t n, pos = 0;
  bool u8(uint8_t& v) {
    if (pos + 1 > n) return false;
    v = p[pos++];
    return true;
  }
  bool u32(uint32_t& v) {
    if (n - pos < 4) return false;
    memcpy(&v, p + pos, 4);
    pos += 4;
    return true;
  }
  // Hands out a pointer into the source without copying, so it is valid as long as those bytes
  // are.
  bool take(size_t len, const unsigned char*& out) {
    if (n - pos < len) return false;
    out = p + pos;
    pos += len;
    return true;
  }
  size_t left() const { return n - pos; }
};

// Lays out a block twice with the same allocations: first to size it
// (base null), then into the zeroed allocation.
struct Builder {
  // Null during the sizing pass, when alloc still counts but setPtr and put write nothing.
  unsigned char* base = nullptr;
  size_t used = 0;
  // Aligns the start of each piece, not its end: with used at 3, a request for 5 bytes returns 8
  // and leaves used at 13. The first piece is at offset 0.
  size_t alloc(size_t len) {
    used = align8(used);
    size_t off = used;
    used += len;
    return off;
  }
  // slot is the offset inside the block where the pointer belongs, or -1 for the outermost value,
  // which nothing in the block points to. The pointers are absolute, so the finished block cannot
  // be moved by copying.
  void setPtr(long slot, size_t off) {
    if (base == nullptr || slot < 0) return;
    void* ptr = base + off;
    memcpy(base + slot, &ptr, sizeof ptr);
  }
  void put(size_t off, const void* src, size_t len) {
    if (base != nullptr && len != 0) memcpy(base + off, src, len);
  }
};

// Parses what write appended and lays it out through b. The allocations must depend on the stored
// bytes alone, so that the sizing and filling passes reach the same offsets.
bool read(qz_data_type_t t, Reader& r, Builder& b, long slot, int depth) {
  if (depth > kMaxDepth || int(t) < 0 || int(t) >= QZ_DATA_TYPE_COUNT) return false;
  const unsigned char* src = nullptr;
  switch (t) {
    case QZ_INT32: case QZ_UINT32: case QZ_FLOAT32: case QZ_INT64: case QZ_UINT64: case QZ_FLOAT64:
    case QZ_UNKNOWN: case QZ_NONE:
      if (!r.take(8, src)) return false;
      if (slot >= 0) b.put(size_t(slot), src, 8);
      return true;
    default: break;
  }
  uint8_t present = 0;
  if (!r.u8(present) || present > 1) return false;
  if (present == 0) return slot >= 0;  // only nested values may be absent
  uint32_t n = 0;
  switch (t) {
    case QZ_CHAR_PTR: {
      // A zero byte inside the text is refused, because as a C string it would end early.
      if (!r.u32(n) || !r.take(n, src) || memchr(src, 0, n) != nullptr) return false;
      // The extra byte is not written, as the block is zeroed and already holds the terminator.
      size_t off = b.alloc(size_t(n) + 1);
      b.put(off, src, n);
      b.setPtr(slot, off);
      return true;
    }
    case QZ_BINARY_PTR: case QZ_SBS_PTR: {
      if (!r.u32(n) || !r.take(n, src)) return false;
      // A 4-byte length and then the data, at least 8 bytes in all: 2 data bytes take 8, 10 take
      // 14.
      size_t off = b.alloc(4 + size_t(n) < 8 ? 8 : 4 + size_t(n));
      b.put(off, &n, 4);
      b.put(off + 4, src, n);
      b.setPtr(slot, off);
      return true;
    }
    case QZ_RSRC_HANDLE_PTR: {
      if (!r.take(20, src)) return false;
      size_t off = b.alloc(20);
      b.put(off, src, 20);
      b.setPtr(slot, off);
      return true;
    }
    case QZ_SD_PTR: {
      // Checking the count before the allocation keeps the block's size in proportion to the bytes
      // really stored.
      if (!r.u32(n) || n > r.left() / 5) return false;  // an element takes at least 5 bytes (type, absent pointer)
      // An 8-byte head with the count, then 16 bytes per element with the type first and the value
      // 8 bytes in. For n = 2 that is 40 bytes, and element 1 has its type at 24 and its value at
      // 32.
      size_t off = b.alloc(8 + 16 * size_t(n));
      b.put(off, &n, 4);
      b.setPtr(slot, off);
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t et = 0;
        if (!r.u32(et) || et >= QZ_DATA_TYPE_COUNT) return false;
        b.put(off + 8 + 16 * size_t(k), &et, 4);
        if (!read(qz_data_type_t(et), r, b, long(off + 16 + 16 * size_t(k)), depth + 1)) return false;
      }
      return true;
    }
    default: {
      if (!r.u32(n) || n > r.left()) return false;  // an element takes at least one byte
      // An 8-byte head with the count, then 8 bytes per element: 3 elements take 32 bytes, and
      // element 2 is at 24.
      size_t off = b.alloc(8 + 8 * size_t(n));
      b.put(off, &n, 4);
      b.setPtr(slot, off);
      for (uint32_t k = 0; k < n; ++k)
        if (!read(cu_dtc_base_types_1[t], r, b, long(off + 8 + 8 * size_t(k)), depth + 1)) return false;
      return true;
    }
  }
}

}  // namespace

bool isColumnType(int type) { return type >= QZ_INT32 && type < QZ_DATA_TYPE_COUNT; }

bool isIndirect(qz_data_type_t type) {
  // The range test must come first, as type indexes the table.
  return int(type) >= 0 && int(type) < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[type] & CU_DTC_INDIRECT) != 0;
}

bool encodeValue(qz_data_type_t t, const qz_value_t& v, Cell& out) {
  out = Cell{};
  switch (t) {
    case QZ_INT32: out.kind = SQLITE_INTEGER; out.i = v.val_int32; return true;
    // Stored as a positive number up to 4294967295, unlike QZ_INT32, where the same bits are -1.
    case QZ_UINT32: out.kind = SQLITE_INTEGER; out.i = v.val_uint32; return true;
    // SQLite integers are signed, so a QZ_UINT64 keeps its bits but not its order: the largest one
    // is stored as -1 and decodes to the same bits.
    case QZ_INT64: case QZ_UINT64: out.kind = SQLITE_INTEGER; out.i = v.val_int64; return true;
    case QZ_FLOAT32: out.kind = SQLITE_FLOAT; out.d = v.val_float32; return true;
    case QZ_FLOAT64: out.kind = SQLITE_FLOAT; out.d = v.val_float64; return true;
    default: break;
  }
  if (!isColumnType(t) || v.ptr_char == nullptr) return false;
  switch (t) {
    case QZ_CHAR_PTR: out.kind = SQLITE_TEXT; out.bytes = v.ptr_char; return true;
    case QZ_BINARY_PTR: case QZ_SBS_PTR:
      out.kind = SQLITE_BLOB;
      out.bytes.assign(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
      return true;
    case QZ_RSRC_HANDLE_PTR:
      out.kind = SQLITE_BLOB;
      out.bytes.assign(reinterpret_cast<const char*>(v.ptr_rsrc_handle), 20);
      return true;
    default:
      out.kind = SQLITE_BLOB;
      return write(t, v, out.bytes, 0);
  }
}

bool decodeValue(qz_data_type_t t, const Cell& c, qz_value_t& out) {
  // Clears the value first, so a failed decode of an indirect type leaves a null pointer that
  // freeValue accepts.
  out.val_uint64 = 0;
  switch (t) {
    case QZ_INT32: if (c.kind != SQLITE_INTEGER) return false; out.val_int32 = int32_t(c.i); return true;
    case QZ_UINT32: if (c.kind != SQLITE_INTEGER) return false; out.val_uint32 = uint32_t(c.i); return true;
    case QZ_INT64: case QZ_UINT64: if (c.kind != SQLITE_INTEGER) return false; out.val_int64 = c.i; return true;
    case QZ_FLOAT32: if (c.kind != SQLITE_FLOAT) return false; out.val_float32 = float(c.d); return true;
    case QZ_FLOAT64: if (c.kind != SQLITE_FLOAT) return false; out.val_float64 = c.d; return true;
    default: break;
  }
  const size_t n = c.bytes.size();
  switch (t) {
    case QZ_CHAR_PTR: {
      if (c.kind != SQLITE_TEXT) return false;
      char* s = static_cast<char*>(malloc(n + 1));
      if (s == nullptr) return false;
      memcpy(s, c.bytes.data(), n);
      s[n] = '\0';
      out.ptr_char = s;
      return true;
    }
    case QZ_BINARY_PTR: case QZ_SBS_PTR: {
      if (c.kind != SQLITE_BLOB || n > UINT32_MAX) return false;
      auto* b = static_cast<qz_binary_t*>(calloc(1, 4 + n < 8 ? 8 : 4 + n));
      if (b == nullptr) return false;
      b->length = uint32_t(n);
      if (n != 0) memcpy(b->data, c.bytes.data(), n);
      out.ptr_binary = b;
      return true;
    }
    case QZ_RSRC_HANDLE_PTR: {
      // write and encodeValue store a handle as exactly 20 bytes, so another length is not one.
      if (c.kind != SQLITE_BLOB || n != 20) return false;
      auto* h = static_cast<qz_resource_handle_t*>(malloc(20));
      if (h == nullptr) return false;
      memcpy(h, c.bytes.data(), 20);
      out.ptr_rsrc_handle = h;
      return true;
    }
    default: break;
  }
  if (!isColumnType(t) || c.kind != SQLITE_BLOB) return false;
  Reader r{reinterpret_cast<const unsigned char*>(c.bytes.data()), n};
  Builder sizing;
  // The sizing pass also validates the whole form. Bytes left over after the value make it
  // malformed too.
  if (!read(t, r, sizing, -1, 0) || r.left() != 0) return false;
  Builder b;
  b.base = static_cast<unsigned char*>(calloc(1, sizing.used < 8 ? 8 : sizing.used));
  if (b.base == nullptr) return false;
  Reader again{r.p, n};
  // The same bytes have just passed the same checks, so this run cannot fail and its result is not
  // tested.
  read(t, again, b, -1, 0);
  // The outermost piece was allocated first, at offset 0, so the block's start is the value itself
  // and one free releases everything nested in it.
  out.ptr_char = reinterpret_cast<char*>(b.base);
  return true;
}

void freeValue(qz_data_type_t t, qz_value_t& v) {
  if (isIndirect(t)) {
    free(v.ptr_char);
    // Nulled so that freeing the value a second time does nothing. Scalars are left as they are.
    v.ptr_char = nullptr;
  }
}

Cell readCell(sqlite3_stmt* st, int col) {
  Cell c;
  // The type is asked for before the value is fetched, since a fetch that converts makes a later
  // answer undefined.
  c.kind = sqlite3_column_type(st, col);
  switch (c.kind) {
    case SQLITE_INTEGER: c.i = sqlite3_column_int64(st, col); break;
    case SQLITE_FLOAT: c.d = sqlite3_column_double(st, col); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* p = c.kind == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, col))
                                            : sqlite3_column_blob(st, col);
      // The length is asked for after the text or blob has been fetched, so it matches the form
      // that p points to.
      int n = sqlite3_column_bytes(st, col);
      // SQLite returns a null pointer for an empty blob. The cell then keeps its kind with no
      // bytes, which is distinct from SQL NULL.
      if (p != nullptr && n > 0) c.bytes.assign(static_cast<const char*>(p), size_t(n));
      break;
    }
    default: break;
  }
  return c;
}

int bindCell(sqlite3_stmt* st, int index, const Cell& c) {
  switch (c.kind) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, index, c.i);
    case SQLITE_FLOAT: return sqlite3_bind_double(st, index, c.d);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the cell may go away before the statement
    // is stepped.
    case SQLITE_TEXT: return sqlite3_bind_text(st, index, c.bytes.data(), int(c.bytes.size()), SQLITE_TRANSIENT);
    // data() is not null even for an empty string, so an empty blob is bound as a blob and not as
    // NULL.
    case SQLITE_BLOB: return sqlite3_bind_blob(st, index, c.bytes.data(), int(c.bytes.size()), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(st, index);
  }
}

}  // namespace qz_sr
