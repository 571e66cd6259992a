// Byte order of the packet header.
#include "qzrm_hdr.h"

#include <string.h>

#include "byte_order.h"
#include "qzrm_errno.h"

namespace {

constexpr bool kHostLittle = plat::kHostLittleEndian;

using plat::swap16;

// Returns a pointer into the caller's buffer, so changes made through it alter the packet itself.
// The whole header must lie in the first entry; one split over two entries is refused.
PrmHdr_t* headerOf(struct msghdr* pMsg) {
  if (pMsg == nullptr || pMsg->msg_iovlen == 0 || pMsg->msg_iov == nullptr) return nullptr;
  const struct iovec& first = pMsg->msg_iov[0];
  if (first.iov_base == nullptr || first.iov_len < sizeof(PrmHdr_t)) return nullptr;
  return static_cast<PrmHdr_t*>(first.iov_base);
}

// Swaps the seven fields behind MsgType, in place; the header may be unaligned.
void swapFields(PrmHdr_t* pHdr) {
  unsigned char* p = reinterpret_cast<unsigned char*>(pHdr);
  // Starting at 2 leaves MsgType alone, and stepping by 2 relies on the fields being 16 bits wide,
  // as the layout asserts in the header file check.
  for (size_t off = 2; off < sizeof(PrmHdr_t); off += 2) plat::swapAt16(p + off);
}

uint16_t loadType(const PrmHdr_t* pHdr) { return plat::load16(pHdr); }

void storeType(PrmHdr_t* pHdr, uint16_t v) { plat::store16(pHdr, v); }

}  // namespace

extern "C" {

uint16_t PrmHostEndian(void) { return kHostLittle ? PRM_ENDIAN_LITTLE : PRM_ENDIAN_BIG; }

uint16_t SET_ENDIAN_TO_MSGTYPE(uint16_t type, uint16_t endian) {
  // Both sides are masked, so neither an old marker nor stray bits of endian survive: type 0x0501
  // with 0x0800 gives 0x0901.
  return static_cast<uint16_t>((type & ~PRM_ENDIAN_MASK) | (endian & PRM_ENDIAN_MASK));
}
uint16_t GET_ENDIAN_FROM_MSGTYPE(uint16_t type) { return type & PRM_ENDIAN_MASK; }
uint16_t RESET_ENDIAN_OF_MSGTYPE(uint16_t type) {
  // Does not clear the bits but sets the little-endian marker, whatever the host: 0x0401 becomes
  // 0x0801.
  return SET_ENDIAN_TO_MSGTYPE(type, PRM_ENDIAN_LITTLE);
}

// This and the five helpers below work on MsgType in host order, so they apply before encoding or
// after decoding.
int IsPrmSecExtendedMsg(const PrmHdr_t* pHdr) { return (pHdr->MsgType & PRM_SEC_EXTENDED) != 0; }
void SetPrmSecExtendedMsg(PrmHdr_t* pHdr) { pHdr->MsgType |= PRM_SEC_EXTENDED; }
void ClearPrmSecExtendedMsg(PrmHdr_t* pHdr) { pHdr->MsgType &= ~PRM_SEC_EXTENDED; }
int IsPrmDRCExtendedMsg(const PrmHdr_t* pHdr) { return (pHdr->MsgType & PRM_DRC_EXTENDED) != 0; }
void SetPrmDRCExtendedMsg(PrmHdr_t* pHdr) { pHdr->MsgType |= PRM_DRC_EXTENDED; }
void ClearPrmDRCExtendedMsg(PrmHdr_t* pHdr) { pHdr->MsgType &= ~PRM_DRC_EXTENDED; }

int EncodeEndianToMsgTransfer(struct msghdr* pMsg) {
  PrmHdr_t* pHdr = headerOf(pMsg);
  if (pHdr == nullptr) return PRM_EBADMSG;
  uint16_t type = SET_ENDIAN_TO_MSGTYPE(loadType(pHdr), PrmHostEndian());
  // On a little-endian host a data packet's 0x0001 becomes 0x0801 and is swapped, so the bytes
  // leave as 08 01. The other fields stay in host order, which the marker announces.
  storeType(pHdr, kHostLittle ? swap16(type) : type);
  return 0;
}

int DecodeEndianFromMsgTransfer(struct msghdr* pMsg, int* pEndian) {
  PrmHdr_t* pHdr = headerOf(pMsg);
  if (pHdr == nullptr) return PRM_EBADMSG;
  uint16_t type = loadType(pHdr);
  // MsgType must be in host order before its marker can be read, and the marker decides about the
  // other fields.
  if (kHostLittle) type = swap16(type);
  uint16_t endian = GET_ENDIAN_FROM_MSGTYPE(type);
  if (pEndian != nullptr) *pEndian = endian;
  // Little-endian senders mark 0x0800; anything else is the other order.
  bool senderLittle = endian == PRM_ENDIAN_LITTLE;
  // Between hosts of the same order nothing needs swapping. Length is not judged here; PrmHdrCheck
  // does that on the decoded header.
  if (senderLittle != kHostLittle) swapFields(pHdr);
  storeType(pHdr, RESET_ENDIAN_OF_MSGTYPE(type));
  return 0;
}

int PrmMaxTrailerSize(void) { return PRM_MAX_TRAILER_SIZE; }

int PrmHdrSetLength(PrmHdr_t* pHdr, size_t length) {
  if (length > 32767) return -1;
  pHdr->Length = static_cast<int16_t>(length);
  return 0;
}

int PrmHdrCheck(const PrmHdr_t* pHdr, size_t received) {
  if (pHdr == nullptr || received < sizeof(PrmHdr_t)) return PRM_EBADMSG;
  // The signed comparison also rejects negative lengths, which keeps the conversion to size_t in
  // the next check from turning one into a huge number.
  if (pHdr->Length < static_cast<int16_t>(sizeof(PrmHdr_t))) return PRM_EBADMSG;
  // Fewer bytes than Length means a cut packet; extra bytes behind Length are accepted.
  if (static_cast<size_t>(pHdr->Length) > received) return PRM_EBADMSG;
  return 0;
}

}  // extern "C"
