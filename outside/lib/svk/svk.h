// libsvk stand-in: the client library of the Svk, the system resource
// controller. A subsystem's Svk socket is an AF_UNIX datagram socket bound to
// a path, handed to the daemon on descriptor 0; requesters send svkreq
// records to it and name their own bound socket as the return address.
// Records are local and in host byte order; their layout is fixed.
//
// The Svk's registry of started subsystems is a directory ("$SVK_DIR", else
// "/run/svk") with one file a subsystem, named after it, holding
// "<pid> <socket path>".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define SVK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#define SVK_PATHSZ 104  // return-address path, terminating NUL included
#define SVK_NAMESZ 30
#define SVK_TEXTSZ 65
#define SVK_MSGSZ 256
#define SVK_SUBSYSTEM 17  // object type of the subsystem itself
#define SVK_STATENTRIES 80

// Continuation codes.
#define SVK_END 0
#define SVK_CONTINUED 1
#define SVK_STATCONTINUED 2
#define SVK_NEWREQUEST 3

// Request codes.
#define SVK_STOP 1
#define SVK_STATUS 2
#define SVK_TRACE 4
#define SVK_REFRESH 5

// Reply codes.
#define SVK_OK 0
#define SVK_SUBMSG (-1)
#define SVK_PARM (-9087)
#define SVK_SUBSYS_UNSUPPORTED (-9129)
// svkstop and svkstat results.
#define SVK_NOT_ACTIVE (-9044)
#define SVK_NO_REPLY (-9005)
#define SVK_SOCKET (-9006)

struct svkretaddr {
  uint16_t family;
  char path[SVK_PATHSZ];
};

struct svkhdr {
  struct svkretaddr retaddr;
  char pad[4];
  int16_t dversion;
  int16_t cont;
};

struct subreq {
  int16_t object;
  int16_t action;
  int16_t parm1;
  int16_t parm2;
  char objname[SVK_NAMESZ];
};

struct svkreq {
  struct svkhdr hdr;
  struct subreq subreq;
};

struct svrreply {
  int16_t rtncode;
  int16_t objtype;
  char objtext[SVK_TEXTSZ];
  char objname[SVK_NAMESZ];
  char rtnmsg[SVK_MSGSZ];
};

struct svkrep {
  struct svkhdr hdr;
  struct svrreply svrreply;
};

struct statcode {
  int16_t objtype;
  int16_t status;
  char objtext[SVK_TEXTSZ];
  char objname[SVK_NAMESZ];
};

struct statrep {
  struct svkhdr hdr;
  struct statcode statcode[SVK_STATENTRIES];
};

#define SVK_HDRSZ 114
#define SVK_REQSZ 152
#define SVK_REPSZ 470
#define SVK_STATCODESZ 100
#define SVK_REPLEN(msglen) (215 + (msglen))  // rtnmsg offset, text, NUL, one spare

// The return address of a received request, or null when the record holds
// none that can be answered (not AF_UNIX, empty or unterminated path). The
// handle stays valid until the next call.
SVK_EXPORT struct svkhdr* svkrrqs(char* packet);
// Sends one reply or status packet of len bytes (at least the header) to
// the handle's address; the header area is filled in. 0, or -1.
SVK_EXPORT int svksrpy(struct svkhdr* handle, char* packet, int len, unsigned short cont);
// Short status of a subsystem (by name, or by pid when the name is empty):
// a heading entry and one entry for the subsystem. *len: in the buffer's
// size, out the length used; *cont: SVK_NEWREQUEST on the first call, 0 out
// when the answer is complete. 0, or a negative Svk code.
SVK_EXPORT int svkstat(char* host, char* name, pid_t pid, short* len, struct statrep* buf,
                       int* cont);
// Sends a stop request (stoptype 0 normal, 1 forced) to a subsystem and
// waits for its final reply, copied into reply (*replen bytes at most).
// The reply code, or a negative Svk code.
SVK_EXPORT int svkstop(char* host, char* name, pid_t pid, short stoptype, short* replen,
                       char* reply, char* option);

// The registry directory.
SVK_EXPORT const char* svk_registry_dir(void);


// svksrqt_r results besides the reply codes above.
#define SVK_SRQT_NOT_ACTIVE (-9036)  // the subsystem is not active
#define SVK_SRQT_NO_REPLY (-9056)    // the subsystem did not respond
#define SVK_SRQT_RTNMSG 213          // offset of the reply text in a reply buffer

// Sends a subsystem request (reqlen bytes of request, the subreq record and
// any data after it) to the subsystem named (or found by pid) on this host
// and waits for one reply packet, copied into reply (*replen bytes at most;
// out the length received). *cont: SVK_NEWREQUEST on the first call; out
// SVK_END when no further reply is pending, else the call is repeated for
// the next one. start: non-zero would start an inactive subsystem (not
// supported; it stays inactive). *handle is kept for the continuation.
// 0 for a reply code 0 or more, SVK_SUBMSG when the subsystem answered with
// an error (its text at SVK_SRQT_RTNMSG), SVK_SRQT_NOT_ACTIVE,
// SVK_SRQT_NO_REPLY, or another negative Svk code.
SVK_EXPORT int svksrqt_r(char* host, char* name, pid_t pid, short reqlen, char* request,
                         short* replen, char* reply, short start, int* cont, unsigned int* handle);

// Tests: scripted answers of svksrqt_r, taken one a call in place of a
// subsystem. result is returned; reason, when not null, is written as text
// at SVK_SRQT_RTNMSG of the reply; cont is stored in *cont.
struct svk_srqt_answer {
  int result;
  const char* reason;
  int cont;
};
// Replaces the script (n answers, copied); n 0 clears it. Every call made
// while a script is set is recorded, also when the script has run out (the
// answer is then SVK_SRQT_NOT_ACTIVE).
SVK_EXPORT void svk_test_srqt_script(const struct svk_srqt_answer* answers, int n);
// The number of calls recorded since the last svk_test_srqt_script.
SVK_EXPORT int svk_test_srqt_calls(void);
// Request i as it was passed: its bytes (*len of them), the reply length and
// continuation word the call found on entry. Null when there is no such call.
SVK_EXPORT const char* svk_test_srqt_request(int i, int* len, int* replen_in, int* cont_in);

#ifdef __cplusplus
}
#endif
