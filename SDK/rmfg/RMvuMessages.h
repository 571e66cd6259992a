// The messages of an update group on the group services wire: the 32-byte
// header in its two layouts, the pieces that cut long data to the provider
// message limit, the error message that carries a packaged error between
// nodes, and the 16-byte group state value.
//
// Every multi-byte field travels in the sender's byte order, flagged in the
// header (bit 0 of sourceEnv set: big-endian sender). Writers produce the
// host's order; receivers make a message native in place before reading it.
// Every reader here is bounded by the bytes the caller says it holds, and
// malformed input is refused, never followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz_cu.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

// Request codes.
constexpr uint16_t kRMvuReqData = 1;      // update data or a configuration transfer
constexpr uint16_t kRMvuReqError = 2;     // error message
constexpr uint16_t kRMvuReqCommand = 64;  // aggregate command

constexpr uint32_t kRMvuDefaultLimit = 2048;  // provider message limit when unknown
constexpr uint32_t kRMvuFirstPieceSmall = 512;
constexpr uint8_t kRMvuBigEndian = 1;  // sourceEnv bit 0

// Flags of RMvuBuildSendMsg.
constexpr uint32_t kRMvuFirstPiece = 1;
constexpr uint32_t kRMvuSmallFirstPiece = 2;  // with kRMvuFirstPiece only

// Header, layout 2 (protocol version above 1).
struct RMvuMsgHdr {
  uint8_t sourceEnv;
  uint8_t version;  // 2
  uint16_t reqCode;
  uint32_t length;  // whole message, header included
  uint64_t nodeId;
  uint32_t provider;  // sender's node number
  uint32_t pad;
  char lcMessage[8];  // locale of the request, NUL-terminated; "" = none
};

// Header, layout 1: the locale sits at 20; bytes 28 to 31 are unused.
struct RMvuMsgHdrV1 {
  uint8_t sourceEnv;
  uint8_t version;  // 1
  uint16_t reqCode;
  uint32_t length;
  uint64_t nodeId;
  uint32_t provider;
  char lcMessage[8];
  uint32_t unused;
};

// A piece of data (reqCode 1 and 64); the piece data follows at 40.
struct RMvuSendMsg {
  RMvuMsgHdr hdr;
  uint32_t totalLength;
  uint32_t offset;
};
struct RMvuSendMsgV1 {
  RMvuMsgHdrV1 hdr;
  uint32_t totalLength;
  uint32_t offset;
};

// Argument types on the wire.
enum : uint32_t {
  kRMvuArgInt = 0,
  kRMvuArgLong = 1,
  kRMvuArgLongLong = 2,
  kRMvuArgDouble = 3,
  kRMvuArgReserved = 4,
  kRMvuArgString = 5,
  kRMvuArgPointer = 6
};

struct RMvuErrArgs {
  uint32_t arg_type;
  uint32_t pad;
  union {
    int32_t arg_int32;
    int64_t arg_int64;
    double arg_float64;
    uint32_t arg_str_ofs;  // from the message start
    uint64_t arg_uint64;
  } arg_value;
};
using RMvuErrArgsV1 = RMvuErrArgs;

// An error message (reqCode 2): 56 bytes, argcnt argument slots, then the
// NUL-terminated strings (identifier, catalog, default text, string
// arguments). Offsets count from the message start; 0 = absent.
struct RMvuErrorMsg {
  RMvuMsgHdr hdr;
  uint32_t initiator;  // 0xFFFFFFFF: none
  uint32_t error_id;
  uint32_t msgset;
  uint32_t msgnum;
  uint16_t qvdr_ofs;
  uint16_t msgcat_ofs;
  uint16_t defmsg_ofs;
  uint16_t argcnt;
  RMvuErrArgs args[1];
};
struct RMvuErrorMsgV1 {
  RMvuMsgHdrV1 hdr;
  uint32_t initiator;
  uint32_t error_id;
  uint32_t msgset;
  uint32_t msgnum;
  uint16_t qvdr_ofs;
  uint16_t msgcat_ofs;
  uint16_t defmsg_ofs;
  uint16_t argcnt;
  RMvuErrArgsV1 args[1];
};
constexpr uint32_t kRMvuErrFixed = 56;  // bytes in front of the argument slots

// The group state value.
struct RMvuGrpState {
  uint16_t length;  // 16
  uint8_t sourceEnv;
  uint8_t stateVers;  // 1 with protocol version above 1, else 0
  uint32_t pad;
  uint64_t version;
};
using RMvuGrpStateV1 = RMvuGrpState;

static_assert(sizeof(RMvuMsgHdr) == 32 && offsetof(RMvuMsgHdr, reqCode) == 2 &&
              offsetof(RMvuMsgHdr, length) == 4 && offsetof(RMvuMsgHdr, nodeId) == 8 &&
              offsetof(RMvuMsgHdr, provider) == 16 && offsetof(RMvuMsgHdr, pad) == 20 &&
              offsetof(RMvuMsgHdr, lcMessage) == 24);
static_assert(sizeof(RMvuMsgHdrV1) == 32 && offsetof(RMvuMsgHdrV1, provider) == 16 &&
              offsetof(RMvuMsgHdrV1, lcMessage) == 20);
static_assert(sizeof(RMvuSendMsg) == 40 && offsetof(RMvuSendMsg, totalLength) == 32 &&
              offsetof(RMvuSendMsg, offset) == 36 && sizeof(RMvuSendMsgV1) == 40);
static_assert(sizeof(RMvuErrArgs) == 16 && offsetof(RMvuErrArgs, arg_value) == 8);
static_assert(sizeof(RMvuErrorMsg) == 72 && offsetof(RMvuErrorMsg, initiator) == 32 &&
              offsetof(RMvuErrorMsg, error_id) == 36 && offsetof(RMvuErrorMsg, msgset) == 40 &&
              offsetof(RMvuErrorMsg, msgnum) == 44 && offsetof(RMvuErrorMsg, qvdr_ofs) == 48 &&
              offsetof(RMvuErrorMsg, msgcat_ofs) == 50 && offsetof(RMvuErrorMsg, defmsg_ofs) == 52 &&
              offsetof(RMvuErrorMsg, argcnt) == 54 && offsetof(RMvuErrorMsg, args) == kRMvuErrFixed);
static_assert(sizeof(RMvuErrorMsgV1) == 72 && offsetof(RMvuErrorMsgV1, args) == kRMvuErrFixed);
static_assert(sizeof(RMvuGrpState) == 16 && offsetof(RMvuGrpState, sourceEnv) == 2 &&
              offsetof(RMvuGrpState, stateVers) == 3 && offsetof(RMvuGrpState, version) == 8);

union pRMvuMsgHdr {
  RMvuMsgHdr* pV2;
  RMvuMsgHdrV1* pV1;
};

// A message buffer of an update group: grows, never shrinks; freed with
// RMvuFreeBuffer.
struct RMVuMsgBuffer {
  uint32_t bufferLength;  // bytes allocated
  pRMvuMsgHdr msgU;
};

// Who writes: the sender's identity, the layout it writes and the group
// services' provider message limit (0: unknown, taken as 2048).
struct RMvuSender {
  uint64_t nodeId;
  uint32_t nodeNumber;
  int protocolVersion;  // above 1: layout 2
  uint32_t limit;
};

// The reassembly area of received pieces. inProgress: a first piece came
// and the whole is not complete yet.
struct RMvuRecvArea {
  char* pItsRecvdMsgBlob = nullptr;
  uint32_t itsRecvdMsgProvider = 0;
  uint16_t itsRecvdMsgReqCode = 0;
  uint32_t itsRecvdMsgLength = 0;
  char itsRecvdLCMessage[8] = {};
  uint32_t itsRecvdBytes = 0;
  bool inProgress = false;
};

inline bool RMvuHostIsBigEndian() {
  const uint16_t t = 1;
  return *reinterpret_cast<const uint8_t*>(&t) == 0;
}

// The limit a writer uses: 2048 when unknown; limits too small for the
// fixed part of an error message are taken as unknown too.
QZ_RMFG_EXPORT uint32_t RMvuEffectiveLimit(uint32_t limit);

// Fills a header of the sender's layout in host order.
QZ_RMFG_EXPORT void RMvuInitMsgHdr(const RMvuSender& self, RMvuMsgHdr* pHdr, uint16_t reqCode, uint32_t length,
                                   const char* locale);

// Writes the first (flag 1) or the next piece of pData into the buffer.
// A header length of 0 says that no data is left. RMOperError "malloc"
// when the buffer cannot grow.
QZ_RMFG_EXPORT void RMvuBuildSendMsg(const RMvuSender& self, uint16_t reqCode, RMVuMsgBuffer& buf, uint32_t flags,
                                     const void* pData, uint32_t length, const char* locale);
// The one piece of a one-phase delivery: refuses (RMOperError, EMSGSIZE)
// data that does not fit in one piece.
QZ_RMFG_EXPORT void RMvuBuildSinglePiece(const RMvuSender& self, uint16_t reqCode, RMVuMsgBuffer& buf,
                                         const void* pData, uint32_t length, const char* locale);
QZ_RMFG_EXPORT void RMvuFreeBuffer(RMVuMsgBuffer& buf);

// The largest whole that reassembly takes: RMFG_MAX_UPDATE_LENGTH from the
// environment when it holds a positive 32-bit number, else
// kRMvuDefaultMaxMessage.
constexpr uint32_t kRMvuDefaultMaxMessage = 256u << 20;
QZ_RMFG_EXPORT uint32_t RMvuMaxMessageLength();

// Adds a native piece of msgLen bytes to the area: 1 when the whole is
// complete (every byte of it arrived, once), 0 when more is to come, -1
// when the piece is refused (shorter than its header or msgLen, a first
// piece announcing a whole above RMvuMaxMessageLength, a continuation
// without a first piece or from another sender, request code or whole, or
// not beginning where the bytes received so far end, data outside the
// whole). A refused piece leaves the area as it was and allocates nothing.
// RMOperError "malloc" when the area cannot be allocated.
QZ_RMFG_EXPORT int RMvuAccumulateMsg(RMvuRecvArea& area, const void* pPiece, uint32_t msgLen);
QZ_RMFG_EXPORT void RMvuFreeRecvArea(RMvuRecvArea& area);

// Makes a received message of msgLen readable bytes native in place and
// returns it as a header (null for null). Fields past msgLen or past the
// message's own length are left alone.
QZ_RMFG_EXPORT RMvuMsgHdr* RMvuByteSwapMsg(void* pMsg, uint32_t msgLen);
// Makes a state value native in place (not for stateVers 0).
QZ_RMFG_EXPORT void RMvuByteSwapState(RMvuGrpState* pState);

// A received provider message: swapped and returned when its header
// length equals gsLength, else null (treated as absent).
QZ_RMFG_EXPORT RMvuMsgHdr* RMvuReadMessage(void* pMsg, uint32_t gsLength);
// A received state value: swapped and returned when gsLength is 16 and its
// stateVers is 0 or 1, else null.
QZ_RMFG_EXPORT RMvuGrpState* RMvuReadState(void* pState, uint32_t gsLength);

// Completes a state value for a vote.
QZ_RMFG_EXPORT void RMvuCompleteState(RMvuGrpState& state, int protocolVersion);

// Writes an error message into the buffer (allocated at min(limit, 4096)
// when it has none). Texts and arguments that do not fit are cut: a text
// to what fits with its terminator, then absent; argument slots to what
// fits. RMOperError "malloc" when the buffer cannot be allocated.
QZ_RMFG_EXPORT void RMvuBuildErrorMsg(const RMvuSender& self, uint32_t initiator, RMVuMsgBuffer& buf,
                                      const char* locale, const cu_error_t* pError);
// Rebuilds the error of a native error message of msgLen readable bytes.
// A message that does not hold together (length, argument slots, an offset
// outside it or a string without its NUL inside) throws RMInternalError
// 2645-044; allocation failures RMOperError. *ppError is set only on
// success.
QZ_RMFG_EXPORT void RMvuConvertMsgToError(const void* pMsg, uint32_t msgLen, cu_error_t** ppError);

// The locale of a header of either layout (8 bytes, not necessarily
// terminated in a received message).
QZ_RMFG_EXPORT const char* RMvuMsgLocale(const RMvuMsgHdr* pHdr);

}  // namespace RMF_NS
