// Authentication daemon client library stand-in (libqz_cas): the request
// and reply records of the host-based service, their marshalled forms, the
// exchange with the local daemon over its UNIX-domain socket, and the
// service name map.
//
// Buffers the library fills belong to the caller (free() their values, or
// hba2_release_reply for a whole reply). Every reader checks each length
// against the bytes it has.
#pragma once

#include <stdint.h>

#include "qz_cu.h"
#include "qz_sec.h"

#define QZ_CAS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum : uint32_t {
  CAS_HDR_MAGIC = 0x73757269,
  CAS_HDR_VERSION = 1,
  CAS_SVC_HBA2 = 0x68626102,         // host-based authentication, version 2
  CAS_SVC_HBA = 0x68626173,          // the older host-based service
  CAS_MSG_ACQUIRE = 0x71756972,      // acquire credentials
  CAS_MSG_AUTHENTICATE = 0x7468656E, // authenticate credentials
  HBA2_REQ_MAGIC = 0x72657175,
  HBA2_REQ_VERSION = 1,
  HBA2_REP_MAGIC = 0x72657370,
  HBA2_REP_VERSION = 1
};

// Request flags.
enum : uint32_t { HBA2_REQ_MUTUAL = 0x1, HBA2_REQ_NO_RESOLVE = 0x2, HBA2_REQ_F400 = 0x4 };

typedef struct cas_header_s {
  uint32_t hdr_magic;
  uint32_t hdr_version;
  uint32_t hdr_service;
  uint32_t hdr_msgtype;
  uint32_t hdr_rcode;
  uint32_t hdr_reserved1;
  uint32_t hdr_reserved2;
  uint32_t hdr_reserved3;
} cas_header_s;

typedef struct cas_xdata_s {
  cas_header_s header;
  sec_buffer_desc data;
} cas_xdata_s;

typedef struct hba2_request_s {
  uint32_t req_magic;
  uint32_t req_version;
  uint32_t req_flags;
  sec_buffer_desc req_tname;
  sec_buffer_desc req_trgyname;
  sec_buffer_desc req_ccdb;
} hba2_request_s;

typedef struct hba2_reply_s {
  uint32_t rep_magic;
  uint32_t rep_version;
  uint32_t rep_flags;
  int32_t rep_rcode;
  cu_error_t* rep_error;  // the daemon's error when rep_rcode is not 0
  int32_t rep_ctxltime;   // seconds; -1 unlimited
  sec_buffer_desc rep_name;
  sec_buffer_desc rep_rgyname;
  sec_buffer_desc rep_skey;  // a marshalled typed key
  sec_buffer_desc rep_ccdb;
} hba2_reply_s;

// Results.
enum {
  CAS_OK = 0,
  CAS_CONTINUE = 1,  // a reply is present and the exchange goes on
  CAS_E_ARGS = 4,
  CAS_E_NOMEM = 6,
  CAS_E_FORMAT = 7,  // malformed record or packet
  CAS_E_SOCKET = 10,
  CAS_E_REFUSED = 16 // credentials refused
};

// The record's bytes in a new buffer; 0 or an error.
QZ_CAS_EXPORT int hba2_marshal_request(const hba2_request_s* pReq, sec_buffer_t pOut);
QZ_CAS_EXPORT int hba2_unmarshal_request(const sec_buffer_desc* pIn, hba2_request_s* pReq);
QZ_CAS_EXPORT void hba2_release_request(hba2_request_s* pReq);
QZ_CAS_EXPORT int hba2_marshal_reply(const hba2_reply_s* pRep, sec_buffer_t pOut);
// 0 and a filled record whose buffers and error the caller owns.
QZ_CAS_EXPORT int hba2_unmarshal_reply(const sec_buffer_desc* pIn, hba2_reply_s* pRep);
// Zeroes and frees every buffer of the reply and its error.
QZ_CAS_EXPORT void hba2_release_reply(hba2_reply_s* pRep);

// Sends the request to the local daemon from a socket bound to an address of
// its own and waits for the reply, which fills pRep (the data is the
// caller's). 0 or CAS_CONTINUE (the header's code) with a reply; otherwise
// an error code with the thread's error describing it.
QZ_CAS_EXPORT int cas_send_request_uds_bind(const cas_xdata_s* pReq, cas_xdata_s* pRep);

// The daemon's socket for the calling thread: path, or null for the process
// setting (QZ_CAS_SOCKET in the environment, else "/var/qz/soc/qzcasd.sock").
QZ_CAS_EXPORT void cas_set_socket_path(const char* path);
QZ_CAS_EXPORT const char* cas_socket_path(void);

// Framing on the socket: a big-endian length of the rest, the eight header
// words, the data length and the data. Frames above CAS_MAX_FRAME are refused.
enum { CAS_MAX_FRAME = 1 << 20 };
QZ_CAS_EXPORT int cas_write_frame(int fd, const cas_xdata_s* pX);
QZ_CAS_EXPORT int cas_read_frame(int fd, cas_xdata_s* pX);

// Service name map of the host-based service: lines "<service> <local user>"
// ('#' starts a comment) of "/var/qz/cfg/hba2.map", else
// "/usr/sbin/kelvo/cfg/hba2.mpm". Translating answers 0 and a new string
// (free()), or 38 for an unknown service.
QZ_CAS_EXPORT int hba2_svcmap_init_mapping(void);
QZ_CAS_EXPORT int hba2_svcmap_translate_name(const char* service, char** pLocal);
// Tests: reads this file in place of the fixed ones (null restores them)
// and forgets what was loaded.
QZ_CAS_EXPORT void hba2_svcmap_test_set_file(const char* path);

#ifdef __cplusplus
}
#endif
