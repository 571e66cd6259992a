// The unix module's handles and the socket record its caller passes in.
//
// Every token comes zero-filled from the standard heap, is zero-filled again
// before it is freed, and is told apart by its first word. The layouts are
// in-memory only and take native sizes (pointers are 8 bytes here).
#pragma once

#include <stdint.h>

#include "qz_sec.h"

namespace unixmpm {

enum : uint32_t {
  kSvcMagic = 0x72616A73,
  kCtxMagic = 0x6C616C73,
  kIdCtxMagic = 0x8A7B6D5F
};

// Service token states.
enum : uint32_t {
  kSvcStarted = 0x1,
  kSvcReady = 0x4,
  kSvcNodeIdNames = 0x80000000
};

// Context states.
enum : uint32_t {
  kCtxCreated = 0x1,
  kCtxUds = 0x2,
  kCtxInet = 0x4,
  kCtxEstablished = 0x8,
  kCtxAwaiting = 0x10,
  kCtxMutual = 0x20,
  kCtxDaemonFlag = 0x100,
  kCtxMapTried = 0x20000000,
  kCtxNodeIdNames = 0x80000000
};

// Socket record types.
enum : uint32_t {
  kSockUds = 0x1000000,
  kSockInet = 0x2000000,
  kSockNoPath = 0x10000000
};

// Privilege attributes: the identity of a login or of an authenticated peer.
// This module sets the socket, the path, the user id and the user name.
struct Pac {
  int32_t sock_id;
  char* sock_path;  // owned
  int32_t uid;
  char* uname;      // owned
  int32_t gid;
  char* gname;
  int32_t ngroups;
  int32_t* groups;
};

struct SvcToken {
  uint32_t magic;
  uint32_t state;
  Pac pac;
  int32_t pid;
};

// A security context, or (magic kIdCtxMagic) an identity context, which
// sets only the PAC user name.
struct CtxToken {
  uint32_t magic;
  uint32_t state;
  uint32_t protection;
  Pac pac;
  SvcToken* svc;          // not owned
  sec_key_desc skey;      // internet contexts: the daemon's session key, owned
  sec_buffer_desc mapped; // the mapped local user name, owned
  char* target;           // client side: the target name, owned
};

// Given by the caller of mpm_set_ctx_attribute.
struct SockInfo {
  int32_t fd;
  uint32_t type;
  char* path;
};

// Frees the PAC's path and user name and clears both.
void freePac(Pac* pac);

inline bool isSvc(const void* h) { return h != nullptr && *static_cast<const uint32_t*>(h) == kSvcMagic; }
inline bool isCtx(const void* h) { return h != nullptr && *static_cast<const uint32_t*>(h) == kCtxMagic; }
inline bool isIdCtx(const void* h) { return h != nullptr && *static_cast<const uint32_t*>(h) == kIdCtxMagic; }

}  // namespace unixmpm
