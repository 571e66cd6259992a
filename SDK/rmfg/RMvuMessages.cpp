/*
 * Builds, splits, reassembles and converts the messages and state values that the nodes of the
 * group exchange. Outgoing data is cut into pieces by repeated calls on one buffer, whose header
 * remembers the position; the receiver joins the pieces in a receive area. Incoming messages first
 * pass through RMvuReadMessage, which brings them into host byte order and checks their length,
 * and are interpreted after that. Errors travel as a fixed part, an argument table and texts
 * addressed by 16-bit offsets or, for string arguments, by table entries, and are rebuilt as error
 * objects on arrival.
 */
#include "RMvuMessages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "errors/RMExceptions.h"
#include "byte_order.h"
#include "qz_cu_ext.h"

namespace RMF_NS {

using kelvo_rmf::RMInternalError;
using kelvo_rmf::RMOperError;

namespace {

constexpr uint32_t kPieceHdr = sizeof(RMvuSendMsg);
constexpr uint32_t kErrBufMax = 4096;
constexpr uint32_t kAllocUnit = 4096;
// The internal-error message (2645-044) for a message that does not hold together.
constexpr uint32_t kBadMessage = 45;

using plat::load16;
using plat::load32;
using plat::swapAt16;
using plat::swapAt32;
using plat::swapAt64;

uint8_t hostOrderBit() { return RMvuHostIsBigEndian() ? kRMvuBigEndian : 0; }

// Offset of the locale in a header of that version byte.
size_t localeOffset(uint8_t version) {
  // Any version other than 1 is read with the current layout.
  return version == 1 ? offsetof(RMvuMsgHdrV1, lcMessage) : offsetof(RMvuMsgHdr, lcMessage);
}

// Grows the buffer to at least size bytes; it never shrinks.
void growBuffer(RMVuMsgBuffer& buf, uint32_t size, const char* routine) {
  // The contents survive growth, and a null buffer is simply allocated. The pointer is replaced
  // after the check, so a failed call leaves the old block in place and still owned by the buffer.
  if (buf.msgU.pV2 != nullptr && buf.bufferLength >= size) return;
  void* p = realloc(buf.msgU.pV2, size);
  if (p == nullptr) throw RMOperError(routine, __LINE__, __FILE__, "malloc", errno);
  buf.msgU.pV2 = static_cast<RMvuMsgHdr*>(p);
  buf.bufferLength = size;
}

[[noreturn]] void refuse(unsigned line) {
  throw RMInternalError("RMVerUpdGbl::convertMsgToError", line, __FILE__, kBadMessage);
}

// Wire argument type of an error argument.
uint32_t wireType(cu_arg_type_t t) {
  // Several types share one wire type, so the exact type is lost: an unsigned or char argument
  // comes back from RMvuConvertMsgToError as CU_ARG_INT32. Types not listed end as reserved.
  switch (t) {
    case CU_ARG_INT32:
    case CU_ARG_UINT32:
    case CU_ARG_CHAR:
      return kRMvuArgInt;
    case CU_ARG_INT64:
    case CU_ARG_UINT64:
      return kRMvuArgLongLong;
    case CU_ARG_DOUBLE:
      return kRMvuArgDouble;
    case CU_ARG_CHAR_STR:
      return kRMvuArgString;
    case CU_ARG_PTR:
      return kRMvuArgPointer;
  }
  return kRMvuArgReserved;
}

}  // namespace

uint32_t RMvuEffectiveLimit(uint32_t limit) {
  // A limit too small for even an error message, 0 included, is replaced by the default. Callers
  // can therefore rely on room for the fixed parts.
  return limit < sizeof(RMvuErrorMsg) ? kRMvuDefaultLimit : limit;
}

void RMvuInitMsgHdr(const RMvuSender& self, RMvuMsgHdr* pHdr, uint16_t reqCode, uint32_t length,
                    const char* locale) {
  pHdr->sourceEnv = hostOrderBit();
  pHdr->reqCode = reqCode;
  pHdr->length = length;
  pHdr->provider = self.nodeNumber;
  pHdr->nodeId = self.nodeId;
  char* lc;
  // The group's protocol version selects the header layout. Both share the leading fields set
  // above and differ in where the locale lies.
  if (self.protocolVersion > 1) {
    pHdr->version = 2;
    pHdr->pad = 0;
    lc = pHdr->lcMessage;
  } else {
    pHdr->version = 1;
    auto* v1 = reinterpret_cast<RMvuMsgHdrV1*>(pHdr);
    v1->unused = 0;  // no stale heap bytes on the wire
    lc = v1->lcMessage;
  }
  // Seven characters at most are copied over eight zeroed bytes, so the field ends in a NUL:
  // "en_US.UTF-8" becomes "en_US.U".
  memset(lc, 0, 8);
  if (locale != nullptr) strncpy(lc, locale, 7);
}

// Writes the next piece into the buffer. The position lives in the piece itself, so between two
// calls the buffer must not be used for another message, and pData must be the same data. A header
// length of 0 afterwards means that nothing was left to send.
void RMvuBuildSendMsg(const RMvuSender& self, uint16_t reqCode, RMVuMsgBuffer& buf, uint32_t flags,
                      const void* pData, uint32_t length, const char* locale) {
  const uint32_t limit = RMvuEffectiveLimit(self.limit);
  // Added in 64 bits, because a length near 4 GiB plus the header would wrap to a small number.
  if (buf.msgU.pV2 == nullptr || uint64_t(buf.bufferLength) < uint64_t(length) + kPieceHdr) {
    uint64_t size = uint64_t(length) + kPieceHdr;
    // Rounded up to whole units: 5000 bytes and a header make 8192. The cap at the limit is what
    // forces long data into several pieces.
    size = (size + kAllocUnit - 1) / kAllocUnit * kAllocUnit;
    if (size > limit) size = limit;
    growBuffer(buf, uint32_t(size), "RMVerUpdGbl::buildSendMsg");
  }
  auto* piece = reinterpret_cast<RMvuSendMsg*>(buf.msgU.pV2);
  if (flags & kRMvuFirstPiece) {
    RMvuInitMsgHdr(self, &piece->hdr, reqCode, 0, locale);
    piece->totalLength = length;
    piece->offset = 0;
  } else if (piece->hdr.length >= kPieceHdr) {
    // Moves on by the payload of the previous piece. With room for 1000 bytes, 2500 bytes go out
    // at offsets 0, 1000 and 2000 with 1000, 1000 and 500 bytes; the fourth call finds nothing
    // left.
    piece->offset += piece->hdr.length - kPieceHdr;
  }
  const uint32_t remaining = piece->offset < piece->totalLength ? piece->totalLength - piece->offset : 0;
  uint32_t room = buf.bufferLength - kPieceHdr;
  // The small size applies to a first piece with both flags set; later pieces use the whole room.
  if ((flags & (kRMvuFirstPiece | kRMvuSmallFirstPiece)) == (kRMvuFirstPiece | kRMvuSmallFirstPiece) &&
      room > kRMvuFirstPieceSmall)
    room = kRMvuFirstPieceSmall;
  if (remaining == 0) {
    // Also reached by a first piece for empty data, so a message of length 0 produces no piece.
    piece->hdr.length = 0;
    return;
  }
  const uint32_t n = remaining < room ? remaining : room;
  memcpy(reinterpret_cast<char*>(piece) + kPieceHdr, static_cast<const char*>(pData) + piece->offset, n);
  piece->hdr.length = n + kPieceHdr;
}

void RMvuBuildSinglePiece(const RMvuSender& self, uint16_t reqCode, RMVuMsgBuffer& buf, const void* pData,
                          uint32_t length, const char* locale) {
  // One phase has no later piece to carry a remainder, so data that does not fit is refused before
  // the buffer is touched.
  if (uint64_t(length) + kPieceHdr > RMvuEffectiveLimit(self.limit))
    throw RMOperError("RMVerUpdGbl::broadcastMessage", __LINE__, __FILE__, "buildSendMsg", EMSGSIZE);
  RMvuBuildSendMsg(self, reqCode, buf, kRMvuFirstPiece, pData, length, locale);
}

void RMvuFreeBuffer(RMVuMsgBuffer& buf) {
  // Pointer and length are reset together, which lets the next build allocate afresh.
  free(buf.msgU.pV2);
  buf.msgU.pV2 = nullptr;
  buf.bufferLength = 0;
}

uint32_t RMvuMaxMessageLength() {
  if (const char* v = getenv("RMFG_MAX_UPDATE_LENGTH"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(v, &end, 10);
    // The whole text must be a number from 1 to 0xFFFFFFFF, otherwise the default holds. The sign
    // is tested because strtoull accepts and wraps it: "-18446744073709551615" would come out as
    // 1.
    if (errno == 0 && *end == '\0' && n > 0 && n <= 0xFFFFFFFFull && v[0] != '-') return uint32_t(n);
  }
  return kRMvuDefaultMaxMessage;
}

// Adds one piece to the area and returns 1 when the message is whole, 0 when more must follow, and
// -1 for a piece that is malformed or out of order. A refused piece leaves the area as it was.
int RMvuAccumulateMsg(RMvuRecvArea& area, const void* pPiece, uint32_t msgLen) {
  if (pPiece == nullptr || msgLen < kPieceHdr) return -1;
  const auto* piece = static_cast<const RMvuSendMsg*>(pPiece);
  const uint32_t len = piece->hdr.length;
  if (len < kPieceHdr || len > msgLen) return -1;
  const uint32_t n = len - kPieceHdr;
  const char* data = reinterpret_cast<const char*>(piece) + kPieceHdr;
  // Offset 0 starts a new message and replaces what the area held, finished or not.
  if (piece->offset == 0) {
    // The total comes from the wire and decides how much is allocated, hence the upper bound.
    if (n > piece->totalLength || piece->totalLength > RMvuMaxMessageLength()) return -1;
    // malloc(0) may return null, which would look like a failure, so an empty message gets one
    // byte. The old data is freed after this succeeds.
    char* blob = static_cast<char*>(malloc(piece->totalLength != 0 ? piece->totalLength : 1));
    if (blob == nullptr) throw RMOperError("RMVerUpdGbl::accumulateMsg", __LINE__, __FILE__, "malloc", errno);
    free(area.pItsRecvdMsgBlob);
    area.pItsRecvdMsgBlob = blob;
    area.itsRecvdMsgProvider = piece->hdr.provider;
    area.itsRecvdMsgReqCode = piece->hdr.reqCode;
    area.itsRecvdMsgLength = piece->totalLength;
    memcpy(area.itsRecvdLCMessage, reinterpret_cast<const char*>(piece) + localeOffset(piece->hdr.version), 8);
    area.itsRecvdBytes = 0;
    area.inProgress = true;
  } else if (!area.inProgress || piece->hdr.provider != area.itsRecvdMsgProvider ||
             piece->hdr.reqCode != area.itsRecvdMsgReqCode || piece->totalLength != area.itsRecvdMsgLength ||
             piece->offset != area.itsRecvdBytes || n > area.itsRecvdMsgLength - piece->offset) {
    // Pieces follow one another: each begins where the bytes received so
    // far end, so no byte is left out or written twice.
    return -1;
  }
  // Fits in either case: a first piece was checked against the total, and a later one against what
  // remains after its offset.
  if (n != 0) memcpy(area.pItsRecvdMsgBlob + piece->offset, data, n);
  area.itsRecvdBytes = piece->offset + n;
  if (area.itsRecvdBytes == area.itsRecvdMsgLength) {
    area.inProgress = false;
    return 1;
  }
  return 0;
}

void RMvuFreeRecvArea(RMvuRecvArea& area) {
  free(area.pItsRecvdMsgBlob);
  area = RMvuRecvArea{};
}

// Converts a message in place to host byte order, going only as far as both the received bytes and
// the header's own length reach. What is cut short stays unswapped and is left for the later
// checks to refuse.
RMvuMsgHdr* RMvuByteSwapMsg(void* pMsg, uint32_t msgLen) {
  if (pMsg == nullptr) return nullptr;
  char* p = static_cast<char*>(pMsg);
  auto* hdr = static_cast<RMvuMsgHdr*>(pMsg);
  if (msgLen < 2 || uint8_t(p[1]) == 1) return hdr;  // layout 1 is never swapped
  const uint8_t sender = uint8_t(p[0]) & kRMvuBigEndian;
  if (sender == hostOrderBit()) return hdr;
  if (msgLen >= 8) {
    swapAt16(p + 2);
    // Swapped before it is read on the next line, as is the request code that selects the body
    // layout below.
    swapAt32(p + 4);
    const uint32_t own = load32(p + 4);
    const uint32_t len = own < msgLen ? own : msgLen;
    if (len >= 32) {
      swapAt64(p + 8);
      swapAt32(p + 16);
      const uint16_t req = load16(p + 2);
      if ((req == kRMvuReqData || req == kRMvuReqCommand) && len >= kPieceHdr) {
        swapAt32(p + 32);
        swapAt32(p + 36);
      } else if (req == kRMvuReqError && len >= kRMvuErrFixed) {
        // From 56 bytes on: an error without arguments or texts is that short.
        for (size_t o = 32; o < 48; o += 4) swapAt32(p + o);
        for (size_t o = 48; o < 56; o += 2) swapAt16(p + o);
        const uint32_t argcnt = load16(p + 54);
        // Entries are swapped only when the whole table fits. Otherwise they stay as they are, and
        // RMvuConvertMsgToError refuses the message by the same test.
        if (uint64_t(len) >= kRMvuErrFixed + 16ull * argcnt) {
          for (uint32_t j = 0; j < argcnt; ++j) {
            char* a = p + kRMvuErrFixed + 16 * j;
            // The type has to be in host order before it can tell how wide the value is. A string
            // entry holds a 32-bit offset, so four bytes are swapped and not eight.
            swapAt32(a);
            switch (load32(a)) {
              case kRMvuArgInt:
              case kRMvuArgString:
                swapAt32(a + 8);
                break;
              case kRMvuArgLong:
              case kRMvuArgLongLong:
              case kRMvuArgDouble:
              case kRMvuArgPointer:
                swapAt64(a + 8);
                break;
              default:
                break;
            }
          }
        }
      }
    }
  }
  // Marks the message as host order, so a second call returns without swapping it back.
  p[0] = char((uint8_t(p[0]) & ~kRMvuBigEndian) | hostOrderBit());
  return hdr;
}

void RMvuByteSwapState(RMvuGrpState* pState) {
  // State version 0 is left in the order it came in, like message layout 1.
  if (pState == nullptr || pState->stateVers == 0) return;
  if ((pState->sourceEnv & kRMvuBigEndian) == hostOrderBit()) return;
  pState->length = plat::swap16(pState->length);
  pState->version = plat::swap64(pState->version);
  pState->sourceEnv = uint8_t((pState->sourceEnv & ~kRMvuBigEndian) | hostOrderBit());
}

RMvuMsgHdr* RMvuReadMessage(void* pMsg, uint32_t gsLength) {
  if (pMsg == nullptr) return nullptr;
  RMvuMsgHdr* hdr = RMvuByteSwapMsg(pMsg, gsLength);
  // The length field is at offset 4 in either layout and must equal what the transport delivered.
  // The order matters: before the swap, a message from the other byte order would fail this test.
  if (gsLength < 8 || load32(static_cast<const char*>(pMsg) + 4) != gsLength) return nullptr;
  return hdr;
}

RMvuGrpState* RMvuReadState(void* pState, uint32_t gsLength) {
  if (pState == nullptr || gsLength != sizeof(RMvuGrpState)) return nullptr;
  auto* s = static_cast<RMvuGrpState*>(pState);
  // Checked before the swap, so a state of an unknown version is refused unchanged.
  if (s->stateVers > 1) return nullptr;
  RMvuByteSwapState(s);
  return s;
}

// Fills in everything around the configuration version, which it leaves to the caller.
void RMvuCompleteState(RMvuGrpState& state, int protocolVersion) {
  if (protocolVersion > 1) {
    state.stateVers = 1;
    state.pad = 0;
  } else {
    state.stateVers = 0;
  }
  state.length = sizeof(RMvuGrpState);
  state.sourceEnv = hostOrderBit();
}

// Fits an error into one message, whatever its size: surplus arguments are dropped and texts are
// cut. An existing buffer is kept when it holds at least the fixed message, so the room depends on
// its earlier use. A null pError gives a message with zero ids and no texts.
void RMvuBuildErrorMsg(const RMvuSender& self, uint32_t initiator, RMVuMsgBuffer& buf, const char* locale,
                       const cu_error_t* pError) {
  if (buf.msgU.pV2 == nullptr) {
    const uint32_t limit = RMvuEffectiveLimit(self.limit);
    growBuffer(buf, limit < kErrBufMax ? limit : kErrBufMax, "RMVerUpdGbl::buildErroMsg");
  } else if (buf.bufferLength < sizeof(RMvuErrorMsg)) {
    growBuffer(buf, sizeof(RMvuErrorMsg), "RMVerUpdGbl::buildErroMsg");
  }
  // Offsets are 16-bit: nothing is written past 65535 bytes.
  const uint32_t cap = buf.bufferLength < 0xFFFF ? buf.bufferLength : 0xFFFF;
  char* base = reinterpret_cast<char*>(buf.msgU.pV2);
  auto* msg = reinterpret_cast<RMvuErrorMsg*>(base);
  RMvuInitMsgHdr(self, &msg->hdr, kRMvuReqError, 0, locale);

  uint32_t argcnt = pError != nullptr && pError->cu_args != nullptr ? pError->cu_arg_cnt : 0;
  // A buffer of 4096 bytes leaves 4040 behind the 56 fixed ones, enough for 252 entries of 16
  // bytes.
  const uint32_t slots = (cap - kRMvuErrFixed) / sizeof(RMvuErrArgs);
  if (argcnt > slots) argcnt = slots;
  msg->initiator = initiator;
  msg->error_id = pError != nullptr ? uint32_t(pError->cu_error_id) : 0;
  msg->msgset = pError != nullptr ? uint32_t(pError->cu_msg_set) : 0;
  msg->msgnum = pError != nullptr ? uint32_t(pError->cu_msg_num) : 0;
  msg->argcnt = uint16_t(argcnt);

  // Texts start behind the argument table. No real text can therefore have offset 0, which is free
  // to mean "absent".
  uint32_t pos = kRMvuErrFixed + argcnt * uint32_t(sizeof(RMvuErrArgs));
  // Copies a text behind the last one, cut to the room left; 0 when absent
  // or when not even its terminator fits.
  auto put = [&](const char* s) -> uint16_t {
    if (s == nullptr || pos >= cap) return 0;
    size_t n = strlen(s);
    if (n > cap - pos - 1) n = cap - pos - 1;
    memcpy(base + pos, s, n);
    base[pos + n] = '\0';
    const uint16_t ofs = uint16_t(pos);
    pos += uint32_t(n) + 1;
    return ofs;
  };
  // The order sets the priority: when room runs out, these three texts have been placed before the
  // strings of the arguments.
  msg->qvdr_ofs = put(pError != nullptr ? pError->cu_qvdr_id : nullptr);
  msg->msgcat_ofs = put(pError != nullptr ? pError->cu_msg_cat : nullptr);
  msg->defmsg_ofs = put(pError != nullptr ? pError->cu_msg_default : nullptr);
  for (uint32_t j = 0; j < argcnt; ++j) {
    const cu_arg_t& a = pError->cu_args[j];
    RMvuErrArgs* slot = reinterpret_cast<RMvuErrArgs*>(base + kRMvuErrFixed + j * sizeof(RMvuErrArgs));
    // Clears the bytes that a narrow value leaves unused, so no old buffer contents are sent.
    memset(slot, 0, sizeof *slot);
    slot->arg_type = wireType(a.cu_arg_type);
    switch (slot->arg_type) {
      case kRMvuArgInt:
        slot->arg_value.arg_int32 = a.cu_arg_type == CU_ARG_CHAR ? int32_t(char(a.cu_arg_value.cu_int32))
                                                                 : a.cu_arg_value.cu_int32;
        break;
      case kRMvuArgLongLong:
        slot->arg_value.arg_int64 = a.cu_arg_value.cu_int64;
        break;
      case kRMvuArgDouble:
        slot->arg_value.arg_float64 = a.cu_arg_value.cu_double;
        break;
      case kRMvuArgPointer:
        slot->arg_value.arg_int64 = int64_t(reinterpret_cast<intptr_t>(a.cu_arg_value.cu_ptr));
        break;
      case kRMvuArgString:
        // A null string is sent as an empty one. If no room is left the offset is 0, which the
        // receiver also turns into an empty string.
        slot->arg_value.arg_str_ofs = put(a.cu_arg_value.cu_str != nullptr ? a.cu_arg_value.cu_str : "");
        break;
      default:
        break;
    }
  }
  // Known only now, after the last text has been placed; the header was started with 0.
  msg->hdr.length = pos;
}

// Expects a message already in host byte order and rebuilds the error from it. Counts and offsets
// are checked against the message length before they are used. On success the caller owns the new
// error; on a throw *ppError is not written.
void RMvuConvertMsgToError(const void* pMsg, uint32_t msgLen, cu_error_t** ppError) {
  if (pMsg == nullptr || ppError == nullptr || msgLen < kRMvuErrFixed) refuse(__LINE__);
  const char* p = static_cast<const char*>(pMsg);
  const uint32_t len = load32(p + 4);
  if (len < kRMvuErrFixed || len > msgLen) refuse(__LINE__);
  const uint32_t argcnt = load16(p + 54);
  if (kRMvuErrFixed + 16ull * argcnt > len) refuse(__LINE__);
  // A text at an offset: null for 0; refused unless its NUL lies inside.
  auto text = [&](uint32_t ofs, unsigned line) -> const char* {
    if (ofs == 0) return nullptr;
    // The terminator is searched within the message, so a text cannot run past its end.
    if (ofs >= len || memchr(p + ofs, '\0', len - ofs) == nullptr) refuse(line);
    return p + ofs;
  };
  const char* qvdr = text(load16(p + 48), __LINE__);
  const char* cat = text(load16(p + 50), __LINE__);
  const char* def = text(load16(p + 52), __LINE__);

  // The error keeps copies of the texts; the views below point into the message.
  cu_arg_t* args = argcnt != 0 ? static_cast<cu_arg_t*>(calloc(argcnt, sizeof(cu_arg_t))) : nullptr;
  if (argcnt != 0 && args == nullptr)
    throw RMOperError("RMVerUpdGbl::convertMsgToError", __LINE__, __FILE__, "malloc", errno);
  try {
    for (uint32_t j = 0; j < argcnt; ++j) {
      const char* a = p + kRMvuErrFixed + 16 * j;
      cu_arg_t& out = args[j];
      uint64_t raw;
      memcpy(&raw, a + 8, 8);
      switch (load32(a)) {
        case kRMvuArgInt:
          out.cu_arg_type = CU_ARG_INT32;
          out.cu_arg_value.cu_int32 = int32_t(load32(a + 8));
          break;
        case kRMvuArgLong:
        case kRMvuArgLongLong:
          out.cu_arg_type = CU_ARG_INT64;
          out.cu_arg_value.cu_int64 = int64_t(raw);
          break;
        case kRMvuArgDouble:
          out.cu_arg_type = CU_ARG_DOUBLE;
          memcpy(&out.cu_arg_value.cu_double, &raw, 8);
          break;
        case kRMvuArgPointer:
          out.cu_arg_type = CU_ARG_PTR;
          // The address belongs to the sending process and serves as a number here; it must not be
          // followed.
          out.cu_arg_value.cu_ptr = reinterpret_cast<const void*>(intptr_t(raw));
          break;
        case kRMvuArgString: {
          const char* s = text(load32(a + 8), __LINE__);
          out.cu_arg_type = CU_ARG_CHAR_STR;
          out.cu_arg_value.cu_str = const_cast<char*>(s != nullptr ? s : "");
          break;
        }
        default:  // reserved or unknown: carries nothing
          out.cu_arg_type = CU_ARG_INT32;
          out.cu_arg_value.cu_int32 = 0;
          break;
      }
    }
    cu_error_t* pError = nullptr;
    // The call answers with the error id, which may itself be -1: only a
    // missing object tells a failure.
    cu_apkg_error_1(&pError, int32_t(load32(p + 36)), qvdr, cat, int32_t(load32(p + 40)), int32_t(load32(p + 44)),
                    def, argcnt, args);
    if (pError == nullptr)
      throw RMOperError("RMVerUpdGbl::convertMsgToError", __LINE__, __FILE__, "malloc", ENOMEM);
    // The table was needed for the call alone. The handler below frees it as well, because a bad
    // string offset can throw in the middle of the loop.
    free(args);
    *ppError = pError;
  } catch (...) {
    free(args);
    throw;
  }
}

const char* RMvuMsgLocale(const RMvuMsgHdr* pHdr) {
  // Points into the message itself, so it is valid only as long as the message is.
  return reinterpret_cast<const char*>(pHdr) + localeOffset(pHdr->version);
}

}  // namespace RMF_NS
