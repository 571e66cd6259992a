// Packets under construction, error blocks, notifications to the daemon and
// the preparation of a packet for sending; reading error blocks received.
#include "rmi_pkt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rmi_objects.h"
#include "rmi_trace.h"

namespace {

// Wire types of error arguments.
enum { kArgInt = 0, kArgLong = 1, kArgLongLong = 2, kArgDouble = 3, kArgString = 5, kArgPointer = 6 };
// A block's head holds the error id at 0, the offsets of its three strings at 4, 8 and 20, the
// message set and number at 12 and 16, and a 16-bit argument count at 24. Arguments follow from
// 32, each with its type at 0 and its value or string offset at 8.
enum { kErrBlockHead = 32, kErrArg = 16 };
enum { kTrBadArgType = 200 };

// Fields are copied with memcpy because they need not be aligned, and they keep the host's byte
// order.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void wr32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

int noMemory(rmi_error_context_t* pCtx, size_t size, int line) {
  rmi_trace_location(RMI_TC_ERRORS, RMI_TR_NOMEM, __FILE__, line, int64_t(size), true);
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr,
                                 RM_E_NOMEM, 2);
}

// Room for need more bytes in the error area, growing it in 256-byte steps.
int errorRoom(rmi_pkt_buffers_t* b, uint64_t need, rmi_error_context_t* pCtx) {
  // The first use allocates one step; a larger need then goes through the growth below.
  if (b->error == nullptr) {
    b->error = static_cast<unsigned char*>(calloc(1, RMI_PKT_AREA_STEP));
    if (b->error == nullptr) return noMemory(pCtx, RMI_PKT_AREA_STEP, __LINE__);
    b->error_size = RMI_PKT_AREA_STEP;
    b->error_used = 0;
  }
  // The used part never exceeds the size, so the subtraction cannot wrap.
  if (b->error_size - b->error_used >= need) return 0;
  const uint64_t unit = RMI_PKT_AREA_STEP;
  // The whole need is rounded up, not just the shortfall: a need of 300 adds 512 bytes, so an area
  // of 256 becomes 768.
  uint64_t step = need == 0 ? unit : (need + unit - 1) / unit * unit;
  uint64_t size = uint64_t(b->error_size) + step;
  if (size > RMI_PKT_MAX_LENGTH)
    return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, __LINE__, nullptr,
                                   RM_E_TOO_MUCH_DATA, 41);
  auto* grown = static_cast<unsigned char*>(realloc(b->error, size_t(size)));
  if (grown == nullptr) {
    // A failed growth drops the entire area, so block offsets handed out earlier no longer refer
    // to anything.
    free(b->error);
    b->error = nullptr;
    b->error_size = b->error_used = 0;
    return noMemory(pCtx, size_t(size), __LINE__);
  }
  // realloc leaves the added bytes undefined; clearing them keeps stray memory out of the packet.
  memset(grown + b->error_size, 0, size_t(size - b->error_size));
  b->error = grown;
  b->error_size = uint32_t(size);
  return 0;
}

// Copies the string with its terminator and returns its offset within the error area. It does not
// check for room: the caller must have reserved the bytes with errorRoom.
uint32_t appendString(rmi_pkt_buffers_t* b, const char* s) {
  size_t n = strlen(s) + 1;
  uint32_t at = b->error_used;
  memcpy(b->error + at, s, n);
  b->error_used += uint32_t(n);
  return at;
}

// Where the error offsets of a layout lie.
struct Layout {
  uint32_t fixed;      // fixed part length
  uint32_t single;     // offset of the one error offset, or 0
  uint32_t elements;   // offset of the first element, or 0
  uint32_t elemSize;
  uint32_t errorAt;    // error offset inside an element
  uint32_t count;      // element count
  uint32_t valuePair;  // offset of the value-area pair, or 0
  uint32_t dataOffset; // offset of a data offset (0x2007), or 0
};

// Works out from the response code where the error offsets, the elements and the value pair lie,
// reading the element count from the packet itself. Returns false for a code it does not know.
bool responseLayout(uint16_t code, const unsigned char* f, Layout& l) {
  l = Layout{};
  auto list = [&](uint32_t countAt, uint32_t first, uint32_t size, uint32_t errorAt) {
    l.count = rd32(f + countAt);
    l.elements = first;
    l.elemSize = size;
    l.errorAt = errorAt;
    // For 0x4002 with 3 elements the fixed part is 56 + 3 * 16 = 104 bytes, with error offsets at
    // 64, 80 and 96. A huge count is held at UINT32_MAX instead of wrapping, so the size check in
    // rmi_prepare_pkt_for_xmit refuses it.
    l.fixed = uint32_t(std::min<uint64_t>(uint64_t(first) + uint64_t(size) * l.count, UINT32_MAX));
  };
  switch (code) {
    case 0x400f: case 0x4015: case 0x4016: case 0x4017: case 0x401a: case 0x401c: case 0x401d: case 0x4024:
      l.fixed = 56;
      l.single = 48;
      return true;
    case 0x4002: case 0x4003: list(48, 56, 16, 8); return true;
    case 0x400b: list(48, 56, 48, 40); return true;
    case 0x400c: case 0x4010: case 0x4014: case 0x401f: case 0x4021: list(48, 56, 16, 8); return true;
    case 0x4006: case 0x4007: case 0x4023:
      // One error offset at 48 serves the whole response here; the list is laid out only to get
      // the length of the fixed part.
      list(56, 60, 20, 0);
      l.elemSize = 20;
      l.errorAt = UINT32_MAX;  // the elements carry no error
      l.single = 48;
      return true;
    case 0x4001: case 0x400d: case 0x400e: list(48, 56, 32, 24); return true;
    // Here the value pair takes the place at 48, which moves the count to 56 and the first element
    // to 64.
    case 0x4011: list(56, 64, 32, 24); l.valuePair = 48; return true;
    case 0x4013: case 0x401e: list(56, 64, 24, 16); l.valuePair = 48; return true;
    case 0x4020: list(56, 64, 32, 24); l.valuePair = 48; return true;
    case 0x4018: list(48, 56, 24, 8); return true;
    // ACL: the value-area pair at 48, the error offset at 56, the value record at 64.
    case 0x4019: case 0x401b: l.fixed = 80; l.single = 56; l.valuePair = 48; return true;
    default: return false;
  }
}

// Finds the count field of each notification and leaves the length to
// rmi_notification_fixed_length, so building and sending use the same sizes. Codes without a count
// use 0.
bool notificationLayout(uint16_t code, const unsigned char* f, Layout& l) {
  l = Layout{};
  uint32_t count = 0;
  switch (code) {
    case 0x2001: case 0x200b: count = rd32(f + 32); break;
    case 0x2003: count = rd32(f + 24); break;
    case 0x2004: case 0x2005: count = rd32(f + 32); l.valuePair = 24; break;
    // The data offset at 40 counts from the end of the fixed part until the packet is prepared.
    case 0x2007: count = rd32(f + 28); l.dataOffset = 40; break;
    case 0x2008: count = rd32(f + 44); break;
    default: break;
  }
  l.fixed = rmi_notification_fixed_length(code, count);
  return l.fixed != 0;
}

// Moves the string offsets of the block at off in the error area by delta.
bool adjustBlock(rmi_pkt_buffers_t* b, uint32_t off, uint32_t delta) {
  // The sum is taken in 64 bits, so an offset near the top of the range cannot wrap past the
  // check.
  if (uint64_t(off) + kErrBlockHead > b->error_used) return false;
  unsigned char* blk = b->error + off;
  // The three strings of the head. An offset of RMI_PKT_NONE stands for no string and must stay as
  // it is.
  for (uint32_t at : {4u, 8u, 20u}) {
    uint32_t v = rd32(blk + at);
    if (v != RMI_PKT_NONE) wr32(blk + at, v + delta);
  }
  uint16_t n;
  memcpy(&n, blk + 24, 2);
  // The argument count comes from the block, so the arguments are checked against the used area
  // before they are walked.
  if (uint64_t(off) + kErrBlockHead + uint64_t(kErrArg) * n > b->error_used) return false;
  for (uint16_t i = 0; i < n; ++i) {
    unsigned char* a = blk + kErrBlockHead + size_t(i) * kErrArg;
    // Only string arguments hold an offset; the other types carry their value in the same place
    // and must not be shifted.
    if (rd32(a) == kArgString) wr32(a + 8, rd32(a + 8) + delta);
  }
  return true;
}

// The text at offset off of the packet, null for RMI_PKT_NONE, or false
// when it does not end inside the packet.
bool packetText(const unsigned char* p, uint32_t length, uint32_t off, const char** out) {
  if (off == RMI_PKT_NONE) {
    *out = nullptr;
    return true;
  }
  // The terminator must lie within the packet, so later string calls on the result cannot run past
  // its end.
  if (off >= length || memchr(p + off, '\0', length - off) == nullptr) return false;
  *out = reinterpret_cast<const char*>(p + off);
  return true;
}

}  // namespace

// Writes the 16-byte target that rmi_find_obj_from_target reads back. A null object gives the type
// for no object, and a kind that is neither resource nor class is written as the RM.
void rmi_copy_object_to_target(const void* pObject, unsigned char* pTarget) {
  memset(pTarget, 0, RMI_PKT_TARGET_SIZE);
  uint16_t type = RMI_TARGET_NONE;
  if (pObject != nullptr) {
    uint32_t kind = static_cast<const rmi_base_object_t*>(pObject)->kind;
    if (kind == RMI_KIND_RCP) {
      auto* r = static_cast<const rmi_rcp_t*>(pObject);
      type = RMI_TARGET_RESOURCE;
      wr32(pTarget + 8, r->token & 0xFFFFFF);
      // The class id goes in the upper half of the word: token 7 of class 0x12 becomes the words
      // 0x00000007 and 0x00120000.
      wr32(pTarget + 12, uint32_t(r->rccp->class_id) << 16);
    } else if (kind == RMI_KIND_RCCP) {
      type = RMI_TARGET_CLASS;
      wr32(pTarget + 8, static_cast<const rmi_rccp_t*>(pObject)->class_id);
    } else {
      type = RMI_TARGET_RM;
    }
  }
  wr16(pTarget, type);
}

// The length of a notification's fixed part for count elements, or 0 for an unknown code. For
// 0x2003 with 3 elements it is 28 + 3 * 20 = 88.
uint32_t rmi_notification_fixed_length(uint16_t code, uint32_t count) {
  uint64_t c = count, n;
  switch (code) {
    case 0x2001: case 0x200b: n = 36 + c; break;
    case 0x2002: n = 32; break;
    case 0x2003: n = 28 + 20 * c; break;
    case 0x2004: case 0x2005: n = 40 + 16 * c; break;
    case 0x2006: case 0x2009: case 0x200c: n = 24; break;
    case 0x2007: n = 48 + 8 * c; break;
    case 0x2008: n = 56 + 16 * c; break;
    case 0x200a: n = 56; break;
    default: return 0;
  }
  // The arithmetic runs in 64 bits and the result is capped, so a huge count fails the length
  // check in rmi_init_notification_pkt and does not wrap to a small size.
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// Allocates the zeroed fixed part and fills in class, code and target. The count goes into the
// buffer's bookkeeping only: the caller must write it to the packet's own field, which is what
// rmi_prepare_pkt_for_xmit reads.
int rmi_init_notification_pkt(rmi_pkt_buffers_t* pBuf, const void* pObject, uint16_t code, uint32_t count,
                              rmi_error_context_t* pCtx) {
  // Cleared before the first check, so rmi_free_pkt_buffers can be called on the buffer even after
  // a failure.
  memset(pBuf, 0, sizeof *pBuf);
  uint32_t fixed = rmi_notification_fixed_length(code, count);
  if (fixed == 0) return RMI_INTERNAL(pCtx);
  if (fixed > RMI_PKT_MAX_LENGTH) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
  pBuf->fixed = static_cast<unsigned char*>(calloc(1, fixed));
  if (pBuf->fixed == nullptr) return noMemory(pCtx, fixed, __LINE__);
  pBuf->fixed_size = fixed;
  pBuf->capacity = count;
  // The class sits in the top byte; the length below it stays 0 until the packet is prepared.
  wr32(pBuf->fixed, uint32_t(RMI_PKT_NOTIFICATION) << 24);
  wr16(pBuf->fixed + 4, code);
  rmi_copy_object_to_target(pObject, pBuf->fixed + 8);
  return 0;
}

// Appends an error as a block with its strings behind it. *pOffset receives the block's place in
// the error area and stays RMI_PKT_NONE when there is no error, when the error id is 0 or when the
// call fails.
int rmi_copy_error_to_pkt(rmi_pkt_buffers_t* pBuf, const cu_error_t* pError, uint32_t* pOffset,
                          rmi_error_context_t* pCtx) {
  *pOffset = RMI_PKT_NONE;
  if (pError == nullptr || pError->cu_error_id == 0) return 0;
  // The count field of a block has 16 bits, so only that much of the count is used.
  uint32_t args = pError->cu_arg_cnt & 0xFFFF;
  // There is always room for at least one argument, which the reader also demands: no arguments
  // take 48 bytes, three take 80.
  uint32_t blockSize = kErrBlockHead + kErrArg * (args > 1 ? args : 1);
  int rc = errorRoom(pBuf, blockSize, pCtx);
  if (rc != 0) return rc;
  uint32_t off = pBuf->error_used;
  unsigned char* blk = pBuf->error + off;
  memset(blk, 0, blockSize);
  pBuf->error_used += blockSize;
  wr32(blk, uint32_t(pError->cu_error_id));
  wr32(blk + 12, uint32_t(pError->cu_msg_set));
  wr32(blk + 16, uint32_t(pError->cu_msg_num));
  wr16(blk + 24, uint16_t(args));
  const char* cat = pError->cu_msg_cat != nullptr ? pError->cu_msg_cat : "";
  const char* qvdr = pError->cu_qvdr_id != nullptr ? pError->cu_qvdr_id : "";
  const char* text = pError->cu_msg_default != nullptr ? pError->cu_msg_default : "";
  // The 3 is for the terminators. Null strings are written as empty ones, so the head always has
  // three valid offsets.
  rc = errorRoom(pBuf, uint64_t(strlen(cat)) + strlen(qvdr) + strlen(text) + 3, pCtx);
  if (rc != 0) return rc;
  // The area may have moved: the block is addressed by its offset from here on.
  wr32(pBuf->error + off + 8, appendString(pBuf, cat));
  wr32(pBuf->error + off + 4, appendString(pBuf, qvdr));
  wr32(pBuf->error + off + 20, appendString(pBuf, text));
  for (uint32_t i = 0; i < args; ++i) {
    const cu_arg_t& a = pError->cu_args[i];
    size_t at = off + kErrBlockHead + size_t(i) * kErrArg;
    uint32_t v32 = 0;
    switch (a.cu_arg_type) {
      // These types all travel as a 32-bit integer, so the difference in sign or character is lost
      // and the reader gets an INT32.
      case CU_ARG_INT32: case CU_ARG_UINT32: case CU_ARG_CHAR:
        wr32(pBuf->error + at, kArgInt);
        v32 = a.cu_arg_value.cu_uint32;
        memcpy(pBuf->error + at + 8, &v32, 4);
        break;
      case CU_ARG_INT64: case CU_ARG_UINT64:
        wr32(pBuf->error + at, kArgLongLong);
        memcpy(pBuf->error + at + 8, &a.cu_arg_value.cu_uint64, 8);
        break;
      case CU_ARG_DOUBLE:
        wr32(pBuf->error + at, kArgDouble);
        memcpy(pBuf->error + at + 8, &a.cu_arg_value.cu_double, 8);
        break;
      case CU_ARG_PTR:
        // The wire keeps a pointer argument's low 32 bits.
        wr32(pBuf->error + at, kArgPointer);
        v32 = uint32_t(reinterpret_cast<uintptr_t>(a.cu_arg_value.cu_ptr));
        memcpy(pBuf->error + at + 8, &v32, 4);
        break;
      case CU_ARG_CHAR_STR: {
        const char* s = a.cu_arg_value.cu_str != nullptr ? a.cu_arg_value.cu_str : "";
        // Reserving room may move the area, so the type and the offset are written afterwards,
        // through the area's current address.
        rc = errorRoom(pBuf, strlen(s) + 1, pCtx);
        if (rc != 0) return rc;
        wr32(pBuf->error + at, kArgString);
        wr32(pBuf->error + at + 8, appendString(pBuf, s));
        break;
      }
      default: {
        // An unknown type is traced and sent as it is with a zero value, which keeps the later
        // arguments in their positions.
        int32_t t = int32_t(a.cu_arg_type);
        rmi_trace_values(RMI_TC_ERRORS, kTrBadArgType, 1, &t);
        wr32(pBuf->error + at, uint32_t(t));
        break;
      }
    }
  }
  *pOffset = off;
  return 0;
}

// Joins the parts on paper as fixed part, error area, value area, and turns offsets within an area
// into offsets from the packet's start. It must run once for each packet, after the last append: a
// second run would shift the offsets again.
int rmi_prepare_pkt_for_xmit(rmi_pkt_buffers_t* pBuf, rmi_error_context_t* pCtx) {
  if (pBuf->fixed == nullptr) return 0;
  unsigned char* f = pBuf->fixed;
  uint32_t cls = rmi_pkt_class(rd32(f));
  uint16_t code;
  memcpy(&code, f + 4, 2);
  Layout l;
  bool known = cls == RMI_PKT_RESPONSE ? responseLayout(code, f, l)
               : cls == RMI_PKT_NOTIFICATION ? notificationLayout(code, f, l) : false;
  // The buffer may have been made for more elements than the count now says, but not for fewer.
  // The unused tail is left out of the packet.
  if (!known || l.fixed > pBuf->fixed_size) return RMI_INTERNAL(pCtx);
  uint64_t total = uint64_t(l.fixed) + pBuf->error_used + pBuf->value_used;
  if (total > RMI_PKT_MAX_LENGTH) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
  auto relocate = [&](unsigned char* field) {
    uint32_t off = rd32(field);
    if (off == RMI_PKT_NONE) return true;
    // The block's own string offsets move together with the field that points at it. Each block
    // may be named by one field only, or its strings would be shifted twice.
    if (!adjustBlock(pBuf, off, l.fixed)) return false;
    // With a fixed part of 104 bytes, a block at 0 in the error area ends up at 104 in the packet.
    wr32(field, off + l.fixed);
    return true;
  };
  if (l.single != 0 && !relocate(f + l.single)) return RMI_INTERNAL(pCtx);
  if (l.elements != 0 && l.errorAt != UINT32_MAX)
    for (uint32_t i = 0; i < l.count; ++i)
      if (!relocate(f + l.elements + size_t(i) * l.elemSize + l.errorAt)) return RMI_INTERNAL(pCtx);
  if (l.valuePair != 0) {
    // An empty value area is announced as no offset and length 0, so the reader does not follow an
    // offset to nothing.
    if (pBuf->value == nullptr || pBuf->value_used == 0) {
      wr32(f + l.valuePair, RMI_PKT_NONE);
      wr32(f + l.valuePair + 4, 0);
    } else {
      // Values come after the errors: a fixed part of 64 bytes and 112 bytes of errors put them at
      // 176.
      wr32(f + l.valuePair, l.fixed + pBuf->error_used);
      wr32(f + l.valuePair + 4, pBuf->value_used);
    }
  }
  if (l.dataOffset != 0) {
    uint32_t d = rd32(f + l.dataOffset);
    if (d != RMI_PKT_NONE) wr32(f + l.dataOffset, d + l.fixed);
  }
  // Length and class share the first word, so the total must fit in the 24 bits below the class.
  wr32(f, uint32_t(total) | cls << 24);
  // Records how much of the fixed part belongs to the packet, which may be less than was
  // allocated.
  pBuf->fixed_length = l.fixed;
  return 0;
}

// Frees the three areas and clears the structure, so a second call does nothing.
void rmi_free_pkt_buffers(rmi_pkt_buffers_t* pBuf) {
  if (pBuf == nullptr) return;
  free(pBuf->fixed);
  free(pBuf->error);
  free(pBuf->value);
  memset(pBuf, 0, sizeof *pBuf);
}

// Turns a packet code into a request kind; 0 means that the code has none.
uint32_t rmi_pkt_to_proc_type(uint16_t code, int batch) {
  static const uint8_t notifications[11] = {0, 3, 4, 1, 5, 6, 2, 37, 42, 41, 43};
  static const uint8_t commands[37] = {0,  7,  8,  9,  0,  0,  10, 11, 0,  0,  0,  12, 13,
                                       14, 15, 16, 17, 18, 0,  19, 20, 21, 22, 23, 24, 25,
                                       26, 27, 28, 29, 30, 31, 32, 33, 0,  35, 36};
  // The low 12 bits index a table and the higher bits choose which. The bounds in the tests are
  // the last index of each table.
  uint32_t n = code & 0xFFF;
  uint32_t kind = 0;
  if ((code & 0x4000) != 0 && n <= 36) kind = commands[n];
  else if ((code & 0x1000) != 0 && n <= 10) kind = notifications[n];
  // Three kinds have a separate number when they are part of a batch; the others are the same
  // either way.
  if (batch != 0) {
    if (kind == 14) kind = 38;
    else if (kind == 15) kind = 39;
    else if (kind == 20) kind = 40;
  }
  return kind;
}

// The counterpart of rmi_copy_error_to_pkt: rebuilds an error object from a block in a received
// packet, where all offsets count from the packet's start. Without a block the result is null with
// success. Each length and offset is checked before use, since it comes from the packet.
int rmi_package_client_error(const unsigned char* pPacket, uint32_t length, uint32_t blockOffset,
                             cu_error_t** ppError, rmi_error_context_t* pCtx) {
  *ppError = nullptr;
  if (blockOffset == RMI_PKT_NONE) return 0;
  if (uint64_t(blockOffset) + kErrBlockHead > length) return RMI_INTERNAL(pCtx);
  const unsigned char* blk = pPacket + blockOffset;
  uint16_t n;
  memcpy(&n, blk + 24, 2);
  // Demands space for one argument even when the count is 0, as the writer always leaves it.
  if (uint64_t(blockOffset) + kErrBlockHead + uint64_t(kErrArg) * (n > 1 ? n : 1) > length)
    return RMI_INTERNAL(pCtx);
  const char *qvdr, *cat, *text;
  if (!packetText(pPacket, length, rd32(blk + 4), &qvdr) || !packetText(pPacket, length, rd32(blk + 8), &cat) ||
      !packetText(pPacket, length, rd32(blk + 20), &text))
    return RMI_INTERNAL(pCtx);
  cu_arg_t* args = n > 0 ? static_cast<cu_arg_t*>(calloc(n, sizeof(cu_arg_t))) : nullptr;
  if (n > 0 && args == nullptr) return noMemory(pCtx, n * sizeof(cu_arg_t), __LINE__);
  for (uint16_t i = 0; i < n; ++i) {
    const unsigned char* a = blk + kErrBlockHead + size_t(i) * kErrArg;
    const unsigned char* v = a + 8;
    switch (rd32(a)) {
      case kArgInt: case kArgLong:
        args[i].cu_arg_type = CU_ARG_INT32;
        memcpy(&args[i].cu_arg_value.cu_int32, v, 4);
        break;
      case kArgLongLong:
        args[i].cu_arg_type = CU_ARG_INT64;
        memcpy(&args[i].cu_arg_value.cu_int64, v, 8);
        break;
      case kArgDouble:
        args[i].cu_arg_type = CU_ARG_DOUBLE;
        memcpy(&args[i].cu_arg_value.cu_double, v, 8);
        break;
      case kArgString: {
        const char* s = nullptr;
        // A string argument must have text, so the marker for no string is refused here although
        // the head's strings may use it.
        if (!packetText(pPacket, length, rd32(v), &s) || s == nullptr) {
          free(args);
          return RMI_INTERNAL(pCtx);
        }
        args[i].cu_arg_type = CU_ARG_CHAR_STR;
        // Points into the packet without copying, so the packet must stay in place until the error
        // object has been made.
        args[i].cu_arg_value.cu_str = const_cast<char*>(s);
        break;
      }
      case kArgPointer:
        args[i].cu_arg_type = CU_ARG_PTR;
        // Only 32 bits arrive, so the result serves as a value to show and not as an address to
        // follow.
        args[i].cu_arg_value.cu_ptr = reinterpret_cast<const void*>(uintptr_t(rd32(v)));
        break;
      default: {
        int32_t t = int32_t(rd32(a));
        rmi_trace_values(RMI_TC_ERRORS, kTrBadArgType, 1, &t);
        // An unknown type becomes an integer 0, as the array was zeroed, so the arguments after it
        // keep their numbers.
        args[i].cu_arg_type = CU_ARG_INT32;
        break;
      }
    }
  }
  int32_t id;
  memcpy(&id, blk, 4);
  int32_t set, num;
  memcpy(&set, blk + 12, 4);
  memcpy(&num, blk + 16, 4);
  int got = cu_apkg_error_1(ppError, id, qvdr, cat, set, num, text, n, args);
  free(args);
  // The call answers the id or -1: for an id of -1 only the object made
  // tells success.
  if (*ppError != nullptr && got == -1 && id != -1) {
    cu_rel_error_1(*ppError);
    *ppError = nullptr;
  }
  // Success is judged by the object alone, so a caller that gets 0 for a real block also has an
  // error object.
  if (*ppError == nullptr) return RMI_INTERNAL(pCtx);
  return 0;
}
