// Response packets, typed values and the resolution of received packets.
#include "rmi_rsp.h"

#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_trace.h"

namespace {

// Builds response packets and checks received ones in place. A response starts in
// rmi_init_response_pkt, which allocates the fixed part; the writers then put an error offset, a
// value record or list elements into it, while value data that does not fit an 8-byte slot goes to
// a separately grown value area. List writers share one path: copy the error, take a zeroed slot,
// fill it, then count it, so a failed append leaves the count as it was. On the receiving side
// rmi_resolve_command_group must succeed before rmi_group_field can read an address from the
// group.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
// Going through memcpy keeps the access valid at an unaligned address; the bytes stay in the
// host's order, with no swapping.
void wr32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

// The caller passes its own __LINE__, so the trace and the error context name the failed
// allocation and not this helper.
int noMemory(rmi_error_context_t* pCtx, size_t size, int line) {
  rmi_trace_location(RMI_TC_ERRORS, RMI_TR_NOMEM, __FILE__, line, int64_t(size), true);
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_NOMEM, 2);
}

// The context records RM_E_INTERNAL, but the caller gets back the conversion library's own code,
// so a nonzero result from the value writers need not be an RM_E_ code.
int convError(rmi_error_context_t* pCtx, int rc, int line) {
  int32_t v = rc;
  rmi_trace_values(RMI_TC_ERRORS, 210, 1, &v);
  rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_INTERNAL, 28);
  return rc;
}

// Rounds up to a whole number of steps: with a step of S, 1 and S both give S, S + 1 gives 2S, and
// 0 stays 0. The 64-bit type keeps a size near the 32-bit limit from wrapping before it is
// compared with RMI_PKT_MAX_LENGTH.
uint64_t roundStep(uint64_t n) { return (n + RMI_PKT_AREA_STEP - 1) / RMI_PKT_AREA_STEP * RMI_PKT_AREA_STEP; }

// Room for need more bytes in the value area.
int valueRoom(rmi_pkt_buffers_t* b, uint32_t need, rmi_error_context_t* pCtx) {
  // A value held entirely in its 8-byte slot needs no area, so b->value may still be null after
  // success.
  if (need == 0) return 0;
  // The conversion library aligns each datum to 8 bytes.
  uint64_t want = uint64_t(need) + 8;
  if (b->value == nullptr) {
    uint64_t size = roundStep(want);
    if (size > RMI_PKT_MAX_LENGTH) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
    b->value = static_cast<unsigned char*>(calloc(1, size_t(size)));
    if (b->value == nullptr) return noMemory(pCtx, size_t(size), __LINE__);
    b->value_size = uint32_t(size);
    b->value_used = 0;
    return 0;
  }
  // The unsigned subtraction relies on value_used never exceeding value_size.
  if (b->value_size - b->value_used >= want) return 0;
  // Grows by the rounded request on top of the whole old size, not just by the shortfall, so the
  // free tail left before is kept as extra room.
  uint64_t size = uint64_t(b->value_size) + roundStep(want);
  if (size > RMI_PKT_MAX_LENGTH) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
  auto* grown = static_cast<unsigned char*>(realloc(b->value, size_t(size)));
  if (grown == nullptr) {
    // A failed realloc leaves the old block allocated. It is freed here and the sizes are cleared
    // with it, so pointer and sizes still agree and a later call would start from a fresh block.
    free(b->value);
    b->value = nullptr;
    b->value_size = b->value_used = 0;
    return noMemory(pCtx, size_t(size), __LINE__);
  }
  // realloc leaves the added bytes undefined; clearing them keeps the whole area zeroed beyond
  // what was stored, as calloc does for the first block.
  memset(grown + b->value_size, 0, size_t(size - b->value_size));
  b->value = grown;
  b->value_size = uint32_t(size);
  return 0;
}

// Works in two passes: the library first reports how many area bytes the value needs, then builds
// it once that room exists, advancing value_used itself. Only the value area can move here, so a
// dest8 that points into the fixed part stays valid throughout.
int storeValue(rmi_pkt_buffers_t* b, uint32_t type, const qz_value_t* v, unsigned char* dest8,
               rmi_error_context_t* pCtx) {
  uint32_t need = 0;
  int rc = qz_pmsg_size_conv_protocol_value_1(1, 0, type, v, &need);
  if (rc != 0) return convError(pCtx, rc, __LINE__);
  rc = valueRoom(b, need, pCtx);
  if (rc != 0) return rc;
  qz_pmsg_value_t out;
  rc = qz_pmsg_build_conv_protocol_value_1(0, 0, type, v, &out, b->value, b->value_size, &b->value_used);
  if (rc != 0) return convError(pCtx, rc, __LINE__);
  // The slot is written only after the build succeeded, so on failure dest8 keeps its earlier
  // bytes.
  memcpy(dest8, &out, 8);
  return 0;
}

// A list layout: where its count and elements lie.
struct List {
  // countAt and first are byte offsets from the start of the fixed part, and size is the distance
  // from one element to the next.
  uint32_t countAt, first, size, grow;  // grow: elements added when full, 0 none
};

// The next element of a list, zeroed; grows the fixed part where the layout
// allows, else refuses a full list with 2610-919.
int nextElement(rmi_pkt_buffers_t* b, const List& l, unsigned char** out, rmi_error_context_t* pCtx) {
  // The count lives only in the packet itself; capacity in the buffer structure says how many
  // elements the present fixed part may take.
  uint32_t count = rd32(b->fixed + l.countAt);
  if (count >= b->capacity) {
    if (l.grow == 0) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
    // For kEnum with 40 elements in a full list this gives 60 + 20 * (40 + 40) = 1660 bytes and a
    // capacity of 80. The arithmetic is done in 64 bits so that the limit check sees the true
    // size.
    uint64_t size = l.first + uint64_t(l.size) * (uint64_t(count) + l.grow);
    if (size > RMI_PKT_MAX_LENGTH) return RMI_ERR(pCtx, RM_E_TOO_MUCH_DATA);
    auto* grown = static_cast<unsigned char*>(realloc(b->fixed, size_t(size)));
    // Unlike the value area, the old fixed part is kept when it cannot grow, so the elements
    // already counted remain usable and still belong to b.
    if (grown == nullptr) return noMemory(pCtx, size_t(size), __LINE__);
    memset(grown + b->fixed_size, 0, size_t(size - b->fixed_size));
    // The block may have moved: element addresses handed out by an earlier call are invalid from
    // here on.
    b->fixed = grown;
    b->fixed_size = uint32_t(size);
    b->capacity = count + l.grow;
  }
  uint64_t end = l.first + uint64_t(l.size) * (uint64_t(count) + 1);
  // Capacity comes from whoever started the packet, so it is checked against the real size;
  // element 40 of kEnum, for example, has to end by 60 + 20 * 41 = 880.
  if (end > b->fixed_size) return RMI_INTERNAL(pCtx);
  *out = b->fixed + l.first + size_t(count) * l.size;
  // The slot may hold remains of an append that failed before commit. Clearing it lets the fill
  // functions write only the fields they have and leave the rest 0.
  memset(*out, 0, l.size);
  return 0;
}

// Counting comes last, so an unfinished element is never part of the list and its slot is handed
// out again. Bit 1 of flags is set by the writers here once they have put something into the
// packet.
void commit(rmi_pkt_buffers_t* b, const List& l) {
  wr32(b->fixed + l.countAt, rd32(b->fixed + l.countAt) + 1);
  b->flags |= 1;
}

// An element {..., error offset at errorAt} with fill writing the rest.
template <typename Fill>
int appendWithError(rmi_pkt_buffers_t* b, const List& l, uint32_t errorAt, const cu_error_t* e,
                    rmi_error_context_t* pCtx, Fill fill) {
  // Without a fixed part there is nothing to write to, and the call counts as success. A packet
  // whose start failed is in this state.
  if (b->fixed == nullptr) return 0;
  uint32_t off = RMI_PKT_NONE;
  // The error is copied before a slot is taken, so a failure here does not touch the list.
  int rc = rmi_copy_error_to_pkt(b, e, &off, pCtx);
  if (rc != 0) return rc;
  unsigned char* el = nullptr;
  rc = nextElement(b, l, &el, pCtx);
  if (rc != 0) return rc;
  // fill may store a value, which can move the value area but not the fixed part, so el is still
  // good for the error offset below.
  rc = fill(el);
  if (rc != 0) return rc;
  wr32(el + errorAt, off);
  commit(b, l);
  return 0;
}

// The fields are count offset, first element, element size and growth. kAction, for example,
// counts at 56, starts at 64, uses 32 bytes per element and adds 10 when full. Layouts with growth
// 0 must be started with enough capacity for every element. The error offset passed to
// appendWithError has to lie within the element size given here.
constexpr List kClassIds{48, 56, 16, 0}, kBindRcp{48, 56, 48, 0}, kUnbindRcp{48, 56, 16, 0},
    kEnum{56, 60, 20, 40}, kHandles{48, 56, 32, 0}, kIntegrity{48, 56, 16, 10}, kAction{56, 64, 32, 10},
    kValues{56, 64, 24, 0}, kMonitor{56, 64, 32, 0}, kAttrIds{48, 56, 16, 0}, kLog{48, 56, 24, 0};

// A missing handle is written as all zero bytes, so the field always has defined contents.
void putHandle(unsigned char* at, const qz_resource_handle_t* h) {
  if (h != nullptr) memcpy(at, h, sizeof *h);
  else memset(at, 0, sizeof(qz_resource_handle_t));
}

}  // namespace

int rmi_init_response_pkt(rmi_pkt_buffers_t* pBuf, const unsigned char* pGroup, const unsigned char* pCommand,
                          uint32_t commandIndex, const unsigned char* pTarget, uint32_t fixedSize,
                          uint32_t capacity, rmi_error_context_t* pCtx) {
  // Clears the structure without freeing, so any buffers it owned must have been released before.
  // Clearing first also means that after a failure below fixed is null.
  memset(pBuf, 0, sizeof *pBuf);
  // The lower bound is what makes the header writes below stay inside the block.
  if (fixedSize < RMI_RSP_HEADER_SIZE || fixedSize > RMI_PKT_MAX_LENGTH) return RMI_INTERNAL(pCtx);
  pBuf->fixed = static_cast<unsigned char*>(calloc(1, fixedSize));
  if (pBuf->fixed == nullptr) return noMemory(pCtx, fixedSize, __LINE__);
  pBuf->fixed_size = fixedSize;
  pBuf->capacity = capacity;
  unsigned char* f = pBuf->fixed;
  // The packet class goes into the top byte; the low 24 bits are left 0 at this point.
  wr32(f, uint32_t(RMI_PKT_RESPONSE) << 24);
  wr16(f + 4, pCommand != nullptr ? rd16(pCommand + 4) : 0);
  if (pGroup != nullptr) {
    // These words lie in front of the fields that rmi_resolve_command_group overwrites, so they
    // can be copied from a resolved group as well.
    wr32(f + 8, rd32(pGroup + 4));
    wr32(f + 12, rd32(pGroup + 8));
  }
  wr32(f + 16, commandIndex);
  if (pTarget != nullptr) memcpy(f + 24, pTarget, RMI_PKT_TARGET_SIZE);
  return 0;
}

// pDest needs 16 bytes: id at 0, type at 4 and the protocol value at 8. Id and type are already
// written if the value then fails to convert, which is harmless in a list because the element is
// not counted.
int rmi_copy_attr_value_to_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue, unsigned char* pDest,
                               rmi_error_context_t* pCtx) {
  wr32(pDest, uint32_t(pValue->rm_attribute_id));
  wr32(pDest + 4, pValue->rm_data_type);
  return storeValue(pBuf, pValue->rm_data_type, &pValue->rm_value, pDest + 8, pCtx);
}

// Same 16 bytes as an attribute value, but with the type first and a zero word where the attribute
// record has its type.
int rmi_copy_qz_value_to_pkt(rmi_pkt_buffers_t* pBuf, uint32_t dataType, const qz_value_t* pValue,
                             unsigned char* pDest, rmi_error_context_t* pCtx) {
  wr32(pDest, dataType);
  wr32(pDest + 4, 0);
  return storeValue(pBuf, dataType, pValue, pDest + 8, pCtx);
}

// There is no list in this layout: the one error offset is at 48, and a second call replaces what
// the first wrote.
int rmi_copy_data_to_simple_rsp_pkt(rmi_pkt_buffers_t* pBuf, const cu_error_t* pError, rmi_error_context_t* pCtx) {
  if (pBuf->fixed == nullptr) return 0;
  uint32_t off = RMI_PKT_NONE;
  int rc = rmi_copy_error_to_pkt(pBuf, pError, &off, pCtx);
  if (rc != 0) return rc;
  wr32(pBuf->fixed + 48, off);
  pBuf->flags |= 1;
  return 0;
}

int rmi_copy_data_to_simple_class_id_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint16_t classId, const cu_error_t* pError,
                                             rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kClassIds, 8, pError, pCtx, [&](unsigned char* el) {
    wr16(el, classId);
    return 0;
  });
}

int rmi_copy_data_to_bind_rcp_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                      uint32_t daemonValue, uint16_t classId, uint32_t token,
                                      const cu_error_t* pError, rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kBindRcp, 40, pError, pCtx, [&](unsigned char* el) {
    putHandle(el, pHandle);
    // Only the low 24 bits of the token are sent, so 0x01000005 becomes 5.
    wr32(el + 24, token & 0xFFFFFF);
    // The class id takes the upper half of the word: 0x0012 is stored as 0x00120000.
    wr32(el + 28, uint32_t(classId) << 16);
    wr32(el + 32, daemonValue);
    return 0;
  });
}

int rmi_copy_data_to_unbind_rcp_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t token, const cu_error_t* pError,
                                        rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kUnbindRcp, 8, pError, pCtx, [&](unsigned char* el) {
    // The token goes out in full here, without the 24-bit mask used for a bind.
    wr32(el, token);
    return 0;
  });
}

int rmi_copy_data_to_enum_rsrc_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                       const cu_error_t* pError, rmi_error_context_t* pCtx) {
  if (pBuf->fixed == nullptr) return 0;
  // An error, or a call with no handle, ends the list rather than extending it. The count at 56 is
  // set to 0, so handles added to this packet earlier are dropped and the next one would be
  // written at element 0 again.
  if (pError != nullptr || pHandle == nullptr) {
    uint32_t off = RMI_PKT_NONE;
    int rc = rmi_copy_error_to_pkt(pBuf, pError, &off, pCtx);
    if (rc != 0) return rc;
    wr32(pBuf->fixed + 48, off);  // no error: the absent offset
    wr32(pBuf->fixed + 56, 0);
    pBuf->flags |= 1;
    return 0;
  }
  unsigned char* el = nullptr;
  int rc = nextElement(pBuf, kEnum, &el, pCtx);
  if (rc != 0) return rc;
  putHandle(el, pHandle);
  // This layout has one error offset for the whole packet instead of one per element; it is marked
  // absent whenever a handle is added.
  wr32(pBuf->fixed + 48, RMI_PKT_NONE);
  commit(pBuf, kEnum);
  return 0;
}

int rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                              const cu_error_t* pError, rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kHandles, 24, pError, pCtx, [&](unsigned char* el) {
    putHandle(el, pHandle);
    return 0;
  });
}

int rmi_copy_data_to_integrity_ck_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t first, uint32_t second,
                                          const cu_error_t* pError, rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kIntegrity, 8, pError, pCtx, [&](unsigned char* el) {
    wr32(el, first);
    wr32(el + 4, second);
    return 0;
  });
}

int rmi_copy_data_to_attr_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue,
                                        rmi_error_context_t* pCtx) {
  // The element takes the 16-byte attribute record, followed by the error offset at 16. The null
  // error is passed on so that the offset is still filled in.
  return appendWithError(pBuf, kValues, 16, nullptr, pCtx,
                         [&](unsigned char* el) { return rmi_copy_attr_value_to_pkt(pBuf, pValue, el, pCtx); });
}

int rmi_copy_error_to_attr_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                         rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kValues, 16, pError, pCtx, [&](unsigned char* el) {
    // Only the id is set; type and value remain 0 from nextElement, and the error offset says why
    // there is no value.
    wr32(el, uint32_t(attributeId));
    return 0;
  });
}

int rmi_copy_data_to_attr_id_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                     rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kAttrIds, 8, pError, pCtx, [&](unsigned char* el) {
    wr32(el, uint32_t(attributeId));
    return 0;
  });
}

int rmi_copy_data_to_monitor_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue,
                                     uint32_t cellOffset, const cu_error_t* pError, rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kMonitor, 24, pError, pCtx, [&](unsigned char* el) {
    wr32(el, cellOffset);
    // An error block with id 0 counts as no error. Bit 1 marks an error and bit 2 a value of
    // unknown type, so an unknown value with an error gets flags 3.
    uint16_t flags = pError != nullptr && pError->cu_error_id != 0 ? 1 : 0;
    // An unknown type cannot be handed to the conversion library, so the record is written by hand
    // with type QZ_NONE and a value left at 0.
    if (pValue->rm_data_type == QZ_UNKNOWN) {
      wr16(el + 4, uint16_t(flags | 2));
      wr32(el + 8, uint32_t(pValue->rm_attribute_id));
      wr32(el + 12, QZ_NONE);
      return 0;
    }
    wr16(el + 4, flags);
    return rmi_copy_attr_value_to_pkt(pBuf, pValue, el + 8, pCtx);
  });
}

int rmi_copy_error_to_monitor_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                      rmi_error_context_t* pCtx) {
  if (pBuf->fixed == nullptr) return 0;
  // This writer exists only for failures, so a missing error or one with id 0 is refused. The test
  // comes after the one for a missing packet, where even such a call returns 0.
  if (pError == nullptr || pError->cu_error_id == 0) return RMI_ERR(pCtx, RM_E_INVALID_PARAMETER);
  return appendWithError(pBuf, kMonitor, 24, pError, pCtx, [&](unsigned char* el) {
    // No value cell belongs to this element, hence the absent marker in place of a cell offset.
    wr32(el, RMI_PKT_NONE);
    wr32(el + 8, uint32_t(attributeId));
    return 0;
  });
}

int rmi_copy_data_to_action_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t actionId, qz_structured_data_t* pOutput,
                                    const cu_error_t* pError, rmi_error_context_t* pCtx) {
  return appendWithError(pBuf, kAction, 24, pError, pCtx, [&](unsigned char* el) {
    wr32(el, uint32_t(actionId));
    // With a real error pOutput is not looked at, and the value record at 8 stays zero.
    if (pError != nullptr && pError->cu_error_id != 0) return 0;
    qz_value_t v{};
    v.ptr_sd = pOutput;
    return rmi_copy_qz_value_to_pkt(pBuf, QZ_SD_PTR, &v, el + 8, pCtx);
  });
}

int rmi_copy_data_to_get_control_log_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_control_log_entry_t* pEntry,
                                             rmi_error_context_t* pCtx) {
  if (pEntry == nullptr) return 0;
  // An entry without an error has id 0 in its embedded block; passing null then keeps an empty
  // block out of the packet.
  const cu_error_t* e = pEntry->rm_error_block.cu_error_id != 0 ? &pEntry->rm_error_block : nullptr;
  return appendWithError(pBuf, kLog, 8, e, pCtx, [&](unsigned char* el) {
    wr32(el, pEntry->rm_entry_type);
    wr32(el + 16, pEntry->rm_time_stamp);
    return 0;
  });
}

int rmi_copy_data_to_simple_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t dataType, const qz_value_t* pValue,
                                          const cu_error_t* pError, rmi_error_context_t* pCtx) {
  if (pBuf->fixed == nullptr) return 0;
  // The value record starts at 64 and takes 16 bytes, so the fixed part must reach 80.
  if (pBuf->fixed_size < 80) return RMI_INTERNAL(pCtx);
  uint32_t off = RMI_PKT_NONE;
  int rc = rmi_copy_error_to_pkt(pBuf, pError, &off, pCtx);
  if (rc != 0) return rc;
  wr32(pBuf->fixed + 56, off);
  // A value is stored only if no error was put in the packet. Otherwise just the expected data
  // type is written, and the caller can still see which type was asked for.
  if (pValue != nullptr && off == RMI_PKT_NONE) {
    rc = rmi_copy_qz_value_to_pkt(pBuf, dataType, pValue, pBuf->fixed + 64, pCtx);
    if (rc != 0) return rc;
  } else {
    wr32(pBuf->fixed + 64, dataType);
  }
  pBuf->flags |= 1;
  return 0;
}

// Received packets.

unsigned char* rmi_group_field(const unsigned char* pGroup, uint32_t at) {
  // Meaningful only after rmi_resolve_command_group: before that the field holds a 4-byte offset,
  // not an address. Null means the field was absent.
  unsigned char* p;
  memcpy(&p, pGroup + at, sizeof p);
  return p;
}

uint32_t rmi_group_command_length(const unsigned char* pGroup, uint32_t length, const unsigned char* pCommand) {
  uint32_t own = rmi_pkt_length(rd32(pCommand));
  // pCommand must lie inside the group. In a group of 200 bytes, a command at 120 whose own length
  // is 0 gets the remaining 80.
  uint32_t rest = length - uint32_t(pCommand - pGroup);
  return own != 0 ? own : rest;
}

int rmi_resolve_command_group(unsigned char* g, uint32_t length, rmi_error_context_t* pCtx) {
  // The fixed fields take 56 bytes. The group itself must be 8-byte aligned because addresses are
  // stored in it and command offsets are only checked relative to its start.
  if (length < 56 || (reinterpret_cast<uintptr_t>(g) & 7) != 0) return RMI_INTERNAL(pCtx);
  uint32_t targets = rd32(g + 16), commands = rd32(g + 20), security = rd32(g + 24);
  // Each command has an 8-byte slot after the header, so 3 commands need at least 80 bytes. This
  // bounds the count before the loops use it.
  if (uint64_t(56) + 8 * uint64_t(commands) > length) return RMI_INTERNAL(pCtx);
  // Every offset is checked before any is replaced.
  auto fits = [&](uint32_t off, uint64_t need) { return off == RMI_PKT_NONE || uint64_t(off) + need <= length; };
  uint32_t secOff = rd32(g + 32), locOff = rd32(g + 40), tgtOff = rd32(g + 48);
  // fits accepts the absent marker, so a nonzero size without an offset has to be refused
  // separately, here and for the targets.
  if (!fits(secOff, security) || (secOff == RMI_PKT_NONE && security != 0)) return RMI_INTERNAL(pCtx);
  if (!fits(locOff, sizeof(qz_pmsg_locale_info_t))) return RMI_INTERNAL(pCtx);
  // The first word of the locale block is its own length. It can be read only because the check
  // above showed that the whole structure is inside the group.
  if (locOff != RMI_PKT_NONE && !fits(locOff, rd32(g + locOff))) return RMI_INTERNAL(pCtx);
  if (!fits(tgtOff, uint64_t(RMI_PKT_TARGET_SIZE) * targets) || (tgtOff == RMI_PKT_NONE && targets != 0))
    return RMI_INTERNAL(pCtx);
  for (uint32_t j = 0; j < commands; ++j) {
    uint32_t off = rd32(g + 56 + 8 * j);
    // A command must start past the header on an 8-byte boundary and have room for its own header,
    // which is read next.
    if (off == RMI_PKT_NONE || off < 56 || (off & 7) != 0 || !fits(off, RMI_PKT_HEADER_SIZE)) return RMI_INTERNAL(pCtx);
    uint32_t own = rmi_pkt_length(rd32(g + off));
    if (own != 0 && (own < RMI_PKT_HEADER_SIZE || !fits(off, own))) return RMI_INTERNAL(pCtx);
  }
  // Each slot is 8 bytes with the offset in its first word, and the address overwrites all of it.
  // A group can therefore be resolved only once; a refused group is left unchanged.
  auto resolve = [&](uint32_t at) {
    uint32_t off = rd32(g + at);
    unsigned char* p = off == RMI_PKT_NONE ? nullptr : g + off;
    memcpy(g + at, &p, sizeof p);
  };
  resolve(32);
  resolve(40);
  resolve(48);
  for (uint32_t j = 0; j < commands; ++j) resolve(56 + 8 * j);
  return 0;
}

namespace {

// What a command needs to be read: its fixed fields and arrays.
bool commandFits(const unsigned char* c, uint32_t length) {
  // If the command ends before its count field, the result is a number larger than any packet.
  // UINT64_MAX / 64 is small enough that multiplying by the largest element size, 24, cannot wrap.
  auto count = [&](uint32_t at) { return length >= at + 4 ? uint64_t(rd32(c + at)) : UINT64_MAX / 64; };
  uint64_t need = 8;
  switch (rd16(c + 4)) {
    // With a count of 5 this command needs 12 + 20 * 5 = 112 bytes.
    case 0x4001: need = 12 + 20 * count(8); break;
    case 0x4002: case 0x4003: need = 14 + 2 * count(8); break;
    case 0x4007: need = 9; break;
    case 0x400b: need = 12 + 24 * count(8); break;
    case 0x400c: need = 12 + 4 * count(8); break;
    case 0x400d: need = 40 + 16 * count(32); break;
    case 0x400e: need = 36 + 20 * count(32); break;
    case 0x4010: need = 16; break;
    case 0x4011: need = 40; break;
    case 0x4013: case 0x401e: case 0x401f: need = 12 + 4 * count(8); break;
    case 0x4014: need = 24 + 16 * count(16); break;
    case 0x4015: need = 40 + 8 * count(32); break;
    case 0x4016: case 0x401d: need = 40; break;
    case 0x4017: case 0x401a: case 0x401c: need = 32; break;
    case 0x4018: need = 12; break;
    case 0x4020: need = 16 + 8 * count(12); break;
    case 0x4021: need = 16 + 4 * count(12); break;
    case 0x4023: need = 21; break;
    case 0x4024: need = 16; break;
    // Other codes need only the 8 bytes set above.
    default: break;
  }
  if (need > length) return false;
  uint16_t code = rd16(c + 4);
  // Selection strings end inside the command.
  uint32_t textAt = code == 0x4007 ? 8 : code == 0x4023 ? 20 : 0;
  // The size check has already ensured at least one byte at textAt, so the search length cannot
  // wrap below zero.
  return textAt == 0 || memchr(c + textAt, '\0', length - textAt) != nullptr;
}

}  // namespace

int rmi_resolve_client_command_pkt(unsigned char* c, uint32_t length, rmi_error_context_t* pCtx) {
  // The header length is tested first because commandFits reads the code before it compares any
  // size.
  if (length < RMI_PKT_HEADER_SIZE || !commandFits(c, length)) return RMI_INTERNAL(pCtx);
  uint16_t code = rd16(c + 4);
  uint32_t valuesAt = 0, countAt = 0, recordAt = 0, recordType = QZ_SD_PTR;
  // Picks where the command keeps its array of typed values, its count and its single value
  // record; 0 means it has none. Codes not named here carry nothing to convert and succeed
  // unchanged.
  switch (code) {
    case 0x400d: valuesAt = 40; countAt = 32; recordAt = 16; break;
    case 0x4014: valuesAt = 24; countAt = 16; break;
    case 0x400e: case 0x4015: case 0x4017: recordAt = 16; break;
    case 0x4011: case 0x4016: case 0x401d: recordAt = 24; break;
    case 0x401a: case 0x401c: recordAt = 16; recordType = QZ_BINARY_PTR; break;
    default: return 0;
  }
  if (rmi_API.value_converter == 0) return RMI_INTERNAL(pCtx);
  // Every code that gets this far needs at least 24 bytes in commandFits, so both anchor words are
  // inside the command.
  uint32_t anchorOff = rd32(c + 8), anchorLen = rd32(c + 12);
  unsigned char* area = nullptr;
  uint32_t areaLen = 0;
  if (anchorOff != RMI_PKT_NONE) {
    if (uint64_t(anchorOff) + anchorLen > length) return RMI_INTERNAL(pCtx);
    area = c + anchorOff;
    areaLen = anchorLen;
  }
  // The type sent must be the one this command calls for, as the conversion below is chosen by
  // recordType and not by the packet.
  if (recordAt != 0 && rd32(c + recordAt) != recordType) return RMI_INTERNAL(pCtx);
  if (valuesAt != 0) {
    uint32_t n = rd32(c + countAt), done = 0;
    // Source and destination are the same 16-byte records, so the values are converted where they
    // lie.
    int rc = qz_pmsg_build_conv_client_values_1(0, 0, 0, n, c + valuesAt, 16, 8, c + valuesAt, 16, 8, 4, area,
                                                areaLen, &done);
    if (rc != 0) return convError(pCtx, rc, __LINE__);
  }
  if (recordAt != 0) {
    unsigned char* v = c + recordAt + 8;
    int rc = recordType == QZ_SD_PTR ? qz_pmsg_build_conv_client_sd_1(0, v, v, area, areaLen)
                                     : qz_pmsg_build_conv_client_value_1(recordType, v, v, area, areaLen);
    if (rc != 0) return convError(pCtx, rc, __LINE__);
  }
  return 0;
}

int rmi_resolve_client_notification_pkt(const unsigned char* p, uint32_t length, rmi_error_context_t* pCtx) {
  uint16_t code = rd16(p + 4);
  if (code != 0x1003 && code != 0x1005) return 0;
  // The error offset is the word at 32, so the packet must reach 36.
  if (length < 36) return RMI_INTERNAL(pCtx);
  cu_error_t* e = nullptr;
  // The error is unpacked only to find out whether it can be; the object is released at once and
  // just the result code is kept.
  int rc = rmi_package_client_error(p, length, rd32(p + 32), &e, pCtx);
  cu_rel_error_1(e);
  return rc;
}
