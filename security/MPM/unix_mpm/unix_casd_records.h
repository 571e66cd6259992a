// The daemon's older host-based request and reply records, as the unix
// module exchanges them: a request is a cas_xdata_s of the header below and
// the marshalled hba_request_s.
//
// Marshalled request: big-endian words magic, version, flags, then each of
// uname, tname and creds as a word of length and its bytes. The reader
// checks every length against the bytes it has.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qz_cas.h"
#include "qz_cu.h"
#include "qz_sec.h"

namespace unixmpm {

enum : uint32_t { kHbaReqMagic = 0x6C706172, kHbaReqVersion = 1 };

struct hba_request_s {
  uint32_t req_magic;
  uint32_t req_version;
  uint32_t req_flags;
  sec_buffer_desc req_uname;  // a name with its zero byte
  sec_buffer_desc req_tname;  // a second name with its zero byte
  sec_buffer_desc req_creds;
};

struct hba_key_s {
  uint32_t key_type;
  sec_buffer_desc key_secret;  // raw session key bytes
};

struct hba_reply_s {
  uint32_t rep_magic;
  uint32_t rep_version;
  uint32_t rep_flags;  // 0x1 is reported to the caller
  int32_t rep_rcode;
  cu_error_t* rep_error;
  hba_key_s rep_skey;
  sec_buffer_desc rep_creds;
  sec_buffer_desc rep_identity;  // the network identity with its zero byte
};

int hbaMarshalRequest(const hba_request_s* req, sec_buffer_desc* out);
// 0, or 7 for malformed bytes (nothing is left allocated then).
int hbaUnmarshalRequest(const sec_buffer_desc* in, hba_request_s* req);
void hbaReleaseRequest(hba_request_s* req);
// Zeroes and frees every buffer of the reply and its error.
void hbaReleaseReply(hba_reply_s* rep);

// The request packet: header of the older service with the message type,
// and the record with copies of both names and the credentials. 0 or 6.
int mpm__create_casd_request_packet(uint32_t flags, uint32_t service, uint32_t msgtype, const unsigned char* creds,
                                    size_t ncreds, const char* uname, const char* tname, cas_xdata_s* out);
void mpm__free_casd(cas_xdata_s* x);

// Sends an older request to the local daemon and fills the reply: 0 with
// the reply's header code in *hdrRcode, or the transport's code. The daemon
// stand-in serves the version 2 service only, so the request travels as its
// version 2 equivalent and the reply is turned back.
int casdSendOlder(const cas_xdata_s* req, hba_reply_s* rep, uint32_t* hdrRcode);

}  // namespace unixmpm
