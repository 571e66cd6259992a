// Packet security of the cluster mode: keys, sealing and unsealing.
#include "qzrm_sec.h"

#include <string.h>
#include <time.h>

#include <vector>

#include "byte_order.h"
#include "qz_sec.h"
#include "qzrm_debug.h"
#include "qzrm_errno.h"
#include "qzrm_topo.h"

namespace {

// A 16- or 32-bit value written or read in the given order.
using plat::load16;
using plat::load32;
using plat::store16;

// Covers both a sign or auth pointer that was never set and a key slot the topology service left
// empty, so callers need no separate null test.
bool usable(const sec_key_desc* k) { return k != nullptr && k->length > 0 && k->value != nullptr; }

// secHbSignKey and secHbAuthKey point into secNowInfo and secPrevInfo, so they are reset together
// with them. The two prmsec_*_inited flags are left to the callers.
void clearState() {
  PrmSec.secNowInfo = Hb_Security_Status{};
  PrmSec.secPrevInfo = Hb_Security_Status{};
  PrmSec.hb_secKeys = Hb_Key_Cache{};
  PrmSec.secIncar = 0;
  PrmSec.secHbSignKey = nullptr;
  PrmSec.secHbAuthKey = nullptr;
  PrmSec.secHbLocalKeyCount = 0;
  PrmSec.secHbLocalAuthKeyCount = 0;
  PrmSec.secHbAcceptUnsigned = 0;
}

// Must run before clearState, which wipes the structures that hold the keys. Does nothing while
// the routine table has no free routine; a failure is only logged, so clearing goes on regardless.
void freeKeys() {
  if (pPrmHb != nullptr && pPrmHb->FreeSecurityInfoKeys != nullptr) {
    Hb_Rc rc = pPrmHb->FreeSecurityInfoKeys(&PrmSec.secPrevInfo, &PrmSec.secNowInfo, &PrmSec.hb_secKeys);
    if (rc != Hb_Success) prm_dbgf(2, "prmsec: freeing the keys failed.\n");
  }
}

// Picks the trailer format for sealing and unsealing alike. The choice comes from the local status
// and not from the packet, so both ends need the same setting.
bool keshStyle() { return PrmSec.secNowInfo.KESH_compatible == 1; }

// The 18 bytes of a Kesh-style signature: MsgType, Length, SrcNode as
// given, then the trailer head's bytes as they stand.
void keshMessage(unsigned char out[18], uint16_t type, int16_t length, int16_t src, const unsigned char* trailer,
                 bool swap) {
  // A receiver holds these three fields decoded to host order, so swap puts them back into the
  // sender's order. The trailer bytes are copied raw because they were never converted.
  store16(out, type, swap);
  store16(out + 2, static_cast<uint16_t>(length), swap);
  store16(out + 4, static_cast<uint16_t>(src), swap);
  memcpy(out + 6, trailer, 12);
}

// Copies packet bytes [from, from + n) out of the data vectors (the packet's
// offset 16 is the start of vec[1]); false when they were not received.
bool gather(const struct iovec* vec, int count, size_t from, size_t n, unsigned char* out) {
  size_t at = PRM_HDR_SIZE;
  for (int i = 1; i < count && n > 0; ++i) {
    const size_t len = vec[i].iov_len;
    // Example: from 40, n 16, vec[1] 30 bytes long (offsets 16 to 45). The first pass skips 24 and
    // takes 6, leaving from 46 and n 10; the second pass starts at 46 and takes 10 from the start
    // of vec[2].
    if (from < at + len) {
      const size_t skip = from > at ? from - at : 0;
      const size_t take = len - skip < n ? len - skip : n;
      memcpy(out, static_cast<const unsigned char*>(vec[i].iov_base) + skip, take);
      out += take;
      from += take;
      n -= take;
    }
    at += len;
  }
  return n == 0;
}

// The header as signed: host order with no byte-order mark, in the
// sender's order.
void signedHeader(const PrmHdr_t* hdr, uint16_t extra, bool swap, unsigned char out[16]) {
  uint16_t f[8];
  memcpy(f, hdr, sizeof f);
  // The mark is removed because the sender signs before it is put into MsgType; leaving it in
  // would change the signed bytes and fail the check.
  f[0] = static_cast<uint16_t>((f[0] | extra) & ~PRM_ENDIAN_MASK);
  for (int i = 0; i < 8; ++i) store16(out + 2 * i, f[i], swap);
}

}  // namespace

extern "C" {

PrmSecState PrmSec;
int32_t PrmSecTestClockOffset = 0;

int prmsec_start(void) {
  if (PrmSec.prmsec_ever_inited) prmsec_end();
  clearState();
  PrmSec.prmsec_fetch_inited = 0;
  PrmSec.prmsec_ever_inited = 1;
  return 1;
}

// Leaves prmsec_ever_inited set, so a later fetch goes ahead without calling prmsec_start.
// Clearing prmsec_fetch_inited makes that fetch read the keys again whatever the sequence number
// is.
int prmsec_end(void) {
  freeKeys();
  clearState();
  PrmSec.prmsec_fetch_inited = 0;
  return 1;
}

int prmsec_fetch_key_from_nemb(void) {
  if (!PrmSec.prmsec_ever_inited) prmsec_start();
  Hb_Sequence_Number seq = 0;
  // When the sequence cannot be read, the keys already held stay in place.
  if (pPrmHb == nullptr || pPrmHb->GetSecuritySequence == nullptr || pPrmHb->GetSecuritySequence(&seq) != Hb_Success)
    return PRM_ENOSECSVC;
  // The flag is tested as well because secIncar starts at 0 and a first sequence of 0 would
  // otherwise look unchanged.
  if (PrmSec.prmsec_fetch_inited && seq == PrmSec.secIncar) return 0;
  PrmSec.prmsec_fetch_inited = 1;
  freeKeys();
  clearState();
  if (pPrmHb->GetSecurityInformation == nullptr ||
      pPrmHb->GetSecurityInformation(&PrmSec.secNowInfo, &PrmSec.secPrevInfo, &PrmSec.hb_secKeys) != Hb_Success) {
    freeKeys();
    clearState();
    return PRM_ENOSECSVC;
  }
  // A status valid for authenticating but with an empty key means unsigned packets are accepted.
  // With two usable keys secHbAuthKey ends up at the previous one, but unsealing reads it only
  // when the count is below 2, where it is the single candidate or null.
  for (Hb_Security_Status* s : {&PrmSec.secNowInfo, &PrmSec.secPrevInfo}) {
    if (s->is_valid_for_authenticating != 1) continue;
    if (s->key.length == 0) {
      PrmSec.secHbAcceptUnsigned = 1;
    } else {
      PrmSec.secHbAuthKey = &s->key;
      ++PrmSec.secHbLocalAuthKeyCount;
    }
  }
  // Counts the non-empty keys, 0 to 2. One key gives versions 2 (current) and 5 (previous), two
  // keys give 3 and 6; with none they are 1 and 4, which the Cluster-style unseal refuses.
  PrmSec.secHbLocalKeyCount = (PrmSec.secNowInfo.key.length != 0) + (PrmSec.secPrevInfo.key.length != 0);
  // The version on the wire names the key (1 current, 4 previous) and how
  // many keys the sender holds.
  PrmSec.secNowInfo.key.version = PrmSec.secHbLocalKeyCount + 1;
  PrmSec.secPrevInfo.key.version = PrmSec.secHbLocalKeyCount + 4;
  // The current key is preferred for signing. If neither status allows signing the pointer stays
  // null and Cluster-style sealing returns PRM_ENOKEY.
  if (PrmSec.secNowInfo.is_valid_for_signing == 1)
    PrmSec.secHbSignKey = &PrmSec.secNowInfo.key;
  else if (PrmSec.secPrevInfo.is_valid_for_signing == 1)
    PrmSec.secHbSignKey = &PrmSec.secPrevInfo.key;
  // Stored last, since clearState zeroed it above and a failed fetch must not record the new
  // sequence as loaded.
  PrmSec.secIncar = seq;
  return 0;
}

int prmsec_am_i_secure(void) { return PrmSec.secNowInfo.securityOn == 1; }

// After a fetch this version is the one derived from the number of local keys, not the one the
// topology service delivered.
int prmsec_security_status(long* version) {
  if (version != nullptr) *version = PrmSec.secNowInfo.key.version;
  return PrmSec.secNowInfo.securityOn;
}

// The result points into the caller's array, so it lives only as long as that array. The first
// match wins.
sec_key_desc* prmsec_find_key(int32_t version, sec_key_desc* keys, int count) {
  for (int i = 0; i < count; ++i)
    if (keys[i].version == version) return &keys[i];
  return nullptr;
}

// Builds the trailer head, marks the header as extended, signs, and only then appends the trailer.
// The checks up to the key test return before anything in the packet has been changed.
int prmsec_seal_message_NEMB(struct msghdr* pMsg, unsigned char trailer[PRM_SEC_TRAILER_MAX]) {
  if (pMsg == nullptr || pMsg->msg_iovlen == 0 || pMsg->msg_iov[0].iov_base == nullptr) {
    prm_dbgf(1, "seal: Unexpected null MsgHdr. Ignored.\n");
    return PRM_EBADMSG;
  }
  auto* hdr = static_cast<PrmHdr_t*>(pMsg->msg_iov[0].iov_base);
  if (hdr->MsgType & PRM_SEC_EXTENDED) {
    prm_dbgf(1, "The msg is already extened. Ignored.\n");
    return PRM_EBADMSG;
  }
  const bool kesh = keshStyle();
  sec_key_desc* key = kesh ? &PrmSec.secNowInfo.key : PrmSec.secHbSignKey;
  if (!usable(key)) return PRM_ENOKEY;

  const uint16_t flag = static_cast<uint16_t>(PrmHostEndian() | PRM_SEC_FLAG_SECURE);
  const int32_t keyVer = key->version;
  const int32_t now = static_cast<int32_t>(time(nullptr)) + PrmSecTestClockOffset;
  memset(trailer, 0, PRM_SEC_TRAILER_MAX);
  const uint16_t ver = kesh ? 1 : 2;
  memcpy(trailer, &ver, 2);
  memcpy(trailer + 2, &flag, 2);
  memcpy(trailer + 4, &keyVer, 4);
  memcpy(trailer + 8, &now, 4);
  // Set before signing because the signature covers MsgType with this bit; the failure path below
  // takes it out again.
  hdr->MsgType |= PRM_SEC_EXTENDED;
  size_t size = 0;
  int rc;
  if (kesh) {
    // The signed Length already includes the 20 trailer bytes, so it is raised first and lowered
    // again if signing fails.
    hdr->Length = static_cast<int16_t>(hdr->Length + PRM_SEC_KESH_TRAILER);
    unsigned char m[18];
    keshMessage(m, hdr->MsgType, hdr->Length, hdr->SrcNode, trailer, false);
    sec_buffer_desc msg{18, m};
    int32_t len = 8;
    rc = sec_sign_message2(key, &msg, trailer + 12, &len);
    // The format has no length field for this signature, so anything but exactly 8 bytes counts as
    // a failure.
    if (rc == 0 && len != 8) rc = -1;
    if (rc != 0) hdr->Length = static_cast<int16_t>(hdr->Length - PRM_SEC_KESH_TRAILER);
    size = PRM_SEC_KESH_TRAILER;
  } else {
    std::vector<sec_buffer_desc> bufs;
    for (size_t i = 0; i < pMsg->msg_iovlen; ++i)
      bufs.push_back({static_cast<int32_t>(pMsg->msg_iov[i].iov_len),
                      static_cast<unsigned char*>(pMsg->msg_iov[i].iov_base)});
    // Only the 12-byte head is signed with the packet. The signature length at offset 12 is known
    // after signing, so it lies outside the signed bytes.
    bufs.push_back({PRM_SEC_TRAILER_HDR, trailer});
    int32_t len = PRM_SEC_SIGNATURE_MAX;
    rc = sec_sign_message2_v(key, static_cast<int>(bufs.size()), bufs.data(), trailer + 16, &len);
    if (rc == 0 && (len <= 0 || len > PRM_SEC_SIGNATURE_MAX)) rc = -1;
    if (rc == 0) {
      const uint32_t l = static_cast<uint32_t>(len);
      memcpy(trailer + 12, &l, 4);
      size = 16 + static_cast<size_t>(len);
    }
  }
  if (rc != 0) {
    prm_dbgf(1, "seal: signing failed, rc %d.\n", rc);
    hdr->MsgType &= static_cast<uint16_t>(~PRM_SEC_EXTENDED);
    return PRM_ENOSECSVC;
  }
  // The new entry points into the caller's trailer buffer, which therefore has to stay alive and
  // unchanged until the packet is sent.
  pMsg->msg_iov[pMsg->msg_iovlen] = iovec{trailer, size};
  pMsg->msg_iovlen++;
  return 0;
}

// Header changes on a verified packet come after the signature check, so a failing call leaves
// Length and the extended bit as received.
int prmsec_unseal_message_NEMB(int secure, PrmHdr_t* hdr, uint16_t senderEndian, const struct iovec* vec,
                               int count, size_t received) {
  if (hdr == nullptr || vec == nullptr || count == 0) {
    prm_dbgf(1, "unseal: Unexpected null MsgHdr. Ignored.\n");
    return PRM_EBADMSG;
  }
  const bool swap = senderEndian != PrmHostEndian();
  const bool kesh = keshStyle();
  const bool sealed = (hdr->MsgType & PRM_SEC_EXTENDED) != 0;
  if (!secure || !sealed) {
    // An unsigned packet passes when security is off, or when a local status with an empty key
    // allows it.
    if (!sealed) return secure && !PrmSec.secHbAcceptUnsigned ? PRM_ENOTSECURE : 0;
    // Not secure: the trailer goes unverified.
    if (kesh && hdr->Length >= int{PRM_HDR_SIZE} + PRM_SEC_KESH_TRAILER)
      hdr->Length = static_cast<int16_t>(hdr->Length - PRM_SEC_KESH_TRAILER);
    hdr->MsgType &= static_cast<uint16_t>(~PRM_SEC_EXTENDED);
    return 0;
  }
  const size_t length = static_cast<size_t>(hdr->Length);
  // Where the trailer starts: a Kesh-style Length of 60 puts it at 40, while a Cluster-style
  // Length of 40 does not count the trailer and also puts it at 40.
  const size_t at = kesh ? length - PRM_SEC_KESH_TRAILER : length;
  unsigned char t[PRM_SEC_TRAILER_MAX];
  if ((kesh && length < size_t{PRM_HDR_SIZE} + PRM_SEC_KESH_TRAILER) || at + 16 > received ||
      !gather(vec, count, at, kesh ? PRM_SEC_KESH_TRAILER : 16, t)) {
    prm_dbgf(1, "locate_trailer: Length is out-of-bound\n");
    return PRM_ECORRUPT;
  }
  // Decoded into locals while t keeps the raw bytes, because the signature was made over the
  // sender's byte order.
  const uint16_t ver = load16(t, swap);
  const uint16_t flag = load16(t + 2, swap);
  const int32_t keyVer = static_cast<int32_t>(load32(t + 4, swap));
  const int32_t sent = static_cast<int32_t>(load32(t + 8, swap));
  if (!(flag & PRM_SEC_FLAG_SECURE)) return PRM_ENOTSECURE;
  if ((kesh && ver == 0) || (!kesh && ver < 2)) {
    prm_dbgf(1, "Msg version(%d) is not supported.\n", ver);
    return PRM_ECORRUPT;
  }
  // Works in both directions to tolerate clock differences: 120 seconds early or late still
  // passes, 121 does not. The wide type keeps the subtraction from overflowing.
  const long long age = static_cast<long long>(time(nullptr)) - sent;
  if (age > PRM_SEC_MAX_AGE || age < -PRM_SEC_MAX_AGE) return PRM_ETOOOLD;

  int rc;
  if (!kesh) {
    // Undoes the numbering of prmsec_fetch_key_from_nemb: version 3 gives id 1 and two sender
    // keys, version 5 gives id 4 and one.
    const int id = keyVer < 4 ? 1 : 4;
    const int senderCount = keyVer - id;
    if (senderCount <= 0 || senderCount > 2) return PRM_ENOKEY;
    sec_key_desc* key;
    if (senderCount == 1)
      key = PrmSec.secHbSignKey;
    else if (PrmSec.secHbLocalAuthKeyCount < 2)
      key = PrmSec.secHbAuthKey;
    else
      key = id == 1 ? &PrmSec.secNowInfo.key : &PrmSec.secPrevInfo.key;
    if (!usable(key)) return PRM_ENOKEY;
    const uint32_t sigLen = load32(t + 12, swap);
    // The upper limit keeps the copy inside t: 16 bytes of head and length plus at most 124 of
    // signature fill its 140 bytes.
    if (sigLen == 0 || sigLen > PRM_SEC_SIGNATURE_MAX || at + 16 + sigLen > received ||
        !gather(vec, count, at + 16, sigLen, t + 16))
      return PRM_ECORRUPT;
    unsigned char head[16];
    signedHeader(hdr, 0, swap, head);
    std::vector<unsigned char> data(length - PRM_HDR_SIZE);
    if (!gather(vec, count, PRM_HDR_SIZE, data.size(), data.data())) return PRM_ECORRUPT;
    // Rebuilds the byte sequence the sealing side signed: header with the extended bit still set,
    // data, then the raw trailer head.
    sec_buffer_desc bufs[3] = {{16, head}, {static_cast<int32_t>(data.size()), data.data()},
                               {PRM_SEC_TRAILER_HDR, t}};
    sec_buffer_desc sig{static_cast<int32_t>(sigLen), t + 16};
    rc = sec_verify_message_v(key, 3, bufs, &sig);
  } else {
    sec_key_desc* key = &PrmSec.secNowInfo.key;
    // With an empty key cache the current key is tried whatever version the packet names.
    if (PrmSec.hb_secKeys.keyCacheCount > 0 && keyVer != key->version) {
      key = prmsec_find_key(keyVer, PrmSec.hb_secKeys.keyCache, static_cast<int>(PrmSec.hb_secKeys.keyCacheCount));
      if (key == nullptr) {
        prm_dbgf(1, "Key ver %d not found.\n", keyVer);
        return PRM_ENOKEY;
      }
    }
    if (!usable(key)) return PRM_ENOKEY;
    unsigned char m[18];
    keshMessage(m, static_cast<uint16_t>(hdr->MsgType & ~PRM_ENDIAN_MASK), hdr->Length, hdr->SrcNode, t, swap);
    sec_buffer_desc msg{18, m};
    sec_buffer_desc sig{8, t + 12};
    rc = sec_verify_message(key, &msg, &sig);
  }
  if (rc != 0) return PRM_ECORRUPT;
  // Lowered only now, because the verified message contains the Length that includes the trailer.
  if (kesh) hdr->Length = static_cast<int16_t>(hdr->Length - PRM_SEC_KESH_TRAILER);
  hdr->MsgType &= static_cast<uint16_t>(~PRM_SEC_EXTENDED);
  return 0;
}

}  // extern "C"
